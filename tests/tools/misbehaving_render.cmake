# A render whose module misbehaves half-way ($MISDEED, when given, says how): one line says what
# happened (MESSAGE, a regular expression for the whole line), the exit code is 1 (or EXIT_CODE), and the folder
# the outputs were going to holds nothing afterwards (no WAV, no plot, no temporary).
set(folder ${CMAKE_CURRENT_BINARY_DIR}/misbehaving-render-${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
if(DEFINED MISDEED)
  set(ENV{MISDEED} ${MISDEED})
endif()
execute_process(COMMAND ${MODHOST} render ${LIBRARY} -i sine:3 -o ${folder}/out.wav --plot ${folder}/out.svg
                        --seconds 3 --timeout 5
                RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT DEFINED EXIT_CODE)
  set(EXIT_CODE 1)
endif()
if(NOT exit_code EQUAL EXIT_CODE)
  message(FATAL_ERROR "exit code ${exit_code}, expected ${EXIT_CODE}\n${out}${err}")
endif()
if(NOT err MATCHES "^modhost: ${MESSAGE}\n$")
  message(FATAL_ERROR "unexpected message:\n${err}")
endif()
file(GLOB left ${folder}/*)
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
