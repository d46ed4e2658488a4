# modhost on a copy of the built library under a path with spaces and with characters that no
# one Windows code page spells (Latin, Greek and Han at once): info, validate (whose checks run in
# child processes that are handed the path again, and whose report goes to a file under such a
# name), and natively render.
#   -DMODHOST=<modhost, after its emulator if any>  -DLIBRARY=<the built library>
#   -DRENDER=<ON where modhost renders>
# Runs in the build tree, and names the copy by a path relative to it.
set(top "unusual path")
set(folder "${top}/ünïcödé Ωμέγα 音")
file(REMOVE_RECURSE "${top}")
file(MAKE_DIRECTORY "${folder}")
get_filename_component(extension "${LIBRARY}" LAST_EXT)
set(library "${folder}/the multiplier, ünïcödé Ω 音${extension}")
file(COPY_FILE "${LIBRARY}" "${library}")

function(run_modhost expected_output)
  execute_process(COMMAND ${MODHOST} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "modhost ${ARGV1}: exit code ${code}")
  endif()
  if(NOT "${out}" MATCHES "${expected_output}")
    message(FATAL_ERROR "modhost ${ARGV1}: the output does not match ${expected_output}")
  endif()
endfunction()

run_modhost("module 0: zb:Tanvelle" info "${library}")

set(report "${folder}/report ü Ω 音.json")
run_modhost("\nPASSED +lifecycle\\.reload .*passed, 0 failed"
            validate "${library}" --include "^(exports\\.|lifecycle\\.reload$)" --json "${report}")
file(READ "${report}" json)
string(JSON named GET "${json}" library)
string(LENGTH "${library}" length)
string(LENGTH "${named}" named_length)
math(EXPR tail "${named_length} - ${length}")
if(tail LESS 0)
  set(tail 0)
endif()
string(SUBSTRING "${named}" ${tail} -1 ending)
if(NOT ending STREQUAL library)
  message(FATAL_ERROR "the report names the library ${named}, not the absolute path of ${library}")
endif()

if(RENDER)
  set(wav "${folder}/out ü Ω 音.wav")
  run_modhost("" render "${library}" -i sine:440:0.3 -i const:0.5 --seconds 0.1 -o "${wav}")
  if(NOT EXISTS "${wav}")
    message(FATAL_ERROR "render wrote no ${wav}")
  endif()
endif()

file(REMOVE_RECURSE "${top}")
