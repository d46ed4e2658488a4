# The gain fixture rendered with a constant 0.25 in: each case's --set values must reach the
# render wherever it runs (on Windows, in modhost.exe started again), and the last sample of
# the WAV must be EXPECTED (its four bytes in hex, little-endian); a refused value is MESSAGE on
# one line, exit 2, with no output left.
cmake_policy(SET CMP0007 NEW)  # a case keeps its empty fields
set(folder ${CMAKE_CURRENT_BINARY_DIR}/fixed-inputs-render)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
# sets|expected last sample|message
foreach(case
    "|0000003e|"                    # the default gain, 0.5: 0.125
    "gain=2|0000003f|"              # 0.5
    "3=4,sign=-1|000000bf|"         # times by its index, and an Int8: -0.5
    "gain=1e40||--set gain=1e40: 1e40 must be between -3.40282e[+]38 and 3.40282e[+]38 [(]Float32[)]"
    "volume=1||--set volume=1: the module has no pin named 'volume' [(]modhost info lists them[)]")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 sets)
  list(GET fields 1 expected)
  list(GET fields 2 message)
  string(REPLACE "," ";" sets "${sets}")
  set(arguments)
  foreach(set IN LISTS sets)
    list(APPEND arguments --set ${set})
  endforeach()
  execute_process(COMMAND ${MODHOST} render ${LIBRARY} -i const:0.25 -o ${folder}/out.wav --seconds 0.01 -q ${arguments}
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(message)
    if(NOT exit_code EQUAL 2 OR NOT err MATCHES "^modhost: ${message}\n$")
      message(FATAL_ERROR "${arguments}: exit code ${exit_code}, expected 2 and '${message}'\n${out}${err}")
    endif()
    file(GLOB left ${folder}/*)
    if(left)
      message(FATAL_ERROR "${arguments}: left behind: ${left}")
    endif()
    continue()
  endif()
  if(NOT exit_code EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${arguments}: exit code ${exit_code}\n${out}${err}")
  endif()
  file(SIZE ${folder}/out.wav size)
  math(EXPR last "${size} - 4")
  file(READ ${folder}/out.wav sample OFFSET ${last} LIMIT 4 HEX)
  if(NOT sample STREQUAL expected)
    message(FATAL_ERROR "${arguments}: the last sample is ${sample}, expected ${expected}")
  endif()
  file(REMOVE ${folder}/out.wav)
endforeach()
