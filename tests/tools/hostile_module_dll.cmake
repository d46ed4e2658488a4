# The DLL rows of the hostile module's table, modhost.exe under wine (MODHOST), on LIBRARY:
#   CASE=options   the child's own options are no options: each is one line, exit 2, and
#                  nothing loads the library (whose constructor would crash modhost there);
#                  nor is the isolated entry, with the handshake's variable set by hand to
#                  pipes modhost.exe inherits (wine's standard output and error, 12 and 16,
#                  when they are pipes as here) and a made-up key
#   CASE=signal    SIGNAL (INT or TERM) during a render that hangs: modhost.exe ends by it, the
#                  old file is as it was, and no temporary is left
set(folder ${CMAKE_CURRENT_BINARY_DIR}/hostile-module-dll-${CASE}${SIGNAL})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
file(WRITE ${folder}/old.wav "an older render\n")

function(expect_one_line exit_code expected err)
  if(NOT exit_code EQUAL expected)
    message(FATAL_ERROR "exit code ${exit_code}, expected ${expected}\n${err}")
  endif()
  if(NOT err MATCHES "^modhost: [^\n]+\n$")
    message(FATAL_ERROR "not one line:\n${err}")
  endif()
endfunction()

if(CASE STREQUAL "options")
  set(ENV{MISDEED} crash-at-load)
  # Set by hand, the handshake's variable names no pipe this process holds.
  set(ENV{TANVELLE_ISOLATED_CHILD} "3:0123456789abcdef0123456789abcdef")
  foreach(options "info;--result-file;x" "bench;--result-file;x" "render;-o;${folder}/old.wav;--result-file;x"
                  "render;-o;${folder}/old.wav;--output-handles;3" "validate;--run-check;lifecycle.open-close"
                  "validate;--read-label" "--isolated-operation;info")
    list(POP_FRONT options command)
    set(library ${LIBRARY})
    if(command STREQUAL "--isolated-operation")
      set(library "{\"path\": \"${LIBRARY}\"}")  # the one entry of a Windows child, asked for by hand
    endif()
    execute_process(COMMAND ${MODHOST} ${command} ${options} ${library}
                    RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect_one_line("${exit_code}" 2 "${err}")
    # Refused as options, not as a library that failed to load (which is exit 2 too).
    if(NOT err MATCHES "not expected")
      message(FATAL_ERROR "${command} ${options}: not refused as options:\n${err}")
    endif()
  endforeach()
  foreach(handshake "12:0123456789abcdef0123456789abcdef" "12:16:0123456789abcdef0123456789abcdef"
                    "16:12:0123456789abcdef0123456789abcdef" "12:12:0123456789abcdef0123456789abcdef")
    set(ENV{TANVELLE_ISOLATED_CHILD} ${handshake})
    execute_process(COMMAND ${MODHOST} --isolated-operation info "{\"path\": \"${LIBRARY}\"}"
                    RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect_one_line("${exit_code}" 2 "${err}")
    if(NOT err MATCHES "not expected")
      message(FATAL_ERROR "the handshake ${handshake}, set by hand, was taken:\n${err}")
    endif()
  endforeach()
elseif(CASE STREQUAL "signal")
  set(ENV{HOSTILE} hang)
  find_program(TIMEOUT timeout REQUIRED)
  execute_process(COMMAND ${TIMEOUT} --preserve-status -s ${SIGNAL} 4 ${MODHOST} render ${LIBRARY} -i sine:3
                          -o ${folder}/old.wav --seconds 3 --timeout 60
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(exit_code EQUAL 0 OR exit_code EQUAL 1)
    message(FATAL_ERROR "modhost.exe ended as if by itself (${exit_code}), not by SIG${SIGNAL}\n${err}")
  endif()
endif()

file(READ ${folder}/old.wav old)
if(NOT old STREQUAL "an older render\n")
  message(FATAL_ERROR "the old file was replaced")
endif()
file(GLOB left ${folder}/*)
list(REMOVE_ITEM left ${folder}/old.wav)
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
file(REMOVE_RECURSE ${folder})
