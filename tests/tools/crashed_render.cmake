# A render whose module crashes half-way: one line says so, the exit code is 1, and the folder
# the outputs were going to holds nothing afterwards (no WAV, no plot, no temporary).
set(folder ${CMAKE_CURRENT_BINARY_DIR}/crashed-render)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${MODHOST} render ${LIBRARY} -i sine:3 -o ${folder}/out.wav --plot ${folder}/out.svg
                        --seconds 3
                RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT exit_code EQUAL 1)
  message(FATAL_ERROR "exit code ${exit_code}, expected 1\n${out}${err}")
endif()
if(NOT err MATCHES "^modhost: the render ended with ${DEATH}: the module crashed\n$")
  message(FATAL_ERROR "unexpected message:\n${err}")
endif()
file(GLOB left ${folder}/*)
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
