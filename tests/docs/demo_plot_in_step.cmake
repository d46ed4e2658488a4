# The README shows the demo's plot, docs/demo-patch.svg: the patch rendered here as scripts/demo
# renders it (from the source root, so the plot's title names the patch alike) must draw it byte
# for byte. Usage: cmake -DMODHOST=... -DLIBRARY_FOLDER=... -DSOURCE_DIR=... -DOUTPUT_DIR=...
#                  -P demo_plot_in_step.cmake
set(patch examples/patches/gated-chain.toml)
set(committed ${SOURCE_DIR}/docs/demo-patch.svg)
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND ${MODHOST} render ${patch} --library-path ${LIBRARY_FOLDER}
                        -o ${OUTPUT_DIR}/demo-patch.wav --plot ${OUTPUT_DIR}/demo-patch.svg -q
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "modhost render ${patch} failed (${status}): ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${committed} ${OUTPUT_DIR}/demo-patch.svg
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "docs/demo-patch.svg is not the plot ${patch} renders now (${OUTPUT_DIR}/demo-patch.svg): "
                      "scripts/demo writes it again")
endif()
