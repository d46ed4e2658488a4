# The native modhost (NATIVE_MODHOST) handing the hostile module's DLL (LIBRARY) to this tree's
# modhost.exe (MODHOST_EXE) under wine; every row keeps the old file as it was, leaves no
# temporary and, once modhost has ended, no process of the hand-over's (each carries a name
# unique to the row in its environment, which wine passes on to every process it starts):
#   CASE=memory   a leak under --memory-limit 256M: exit 1, one line naming the limit, soon
#   CASE=daemon   a module that starts a process of its own and hangs: exit 1, one line
#   CASE=signal   SIGNAL sent to the native modhost during that render: it ends by that signal
if(NOT EXISTS "${NATIVE_MODHOST}")
  message("skipped: no native modhost at ${NATIVE_MODHOST} (set TANVELLE_NATIVE_MODHOST)")
  return()
endif()
set(folder ${CMAKE_CURRENT_BINARY_DIR}/hostile-handover-${CASE}${SIGNAL})
set(marker ${folder}.marker)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
file(WRITE ${folder}/old.wav "an older render\n")
set(ENV{TANVELLE_MODHOST_EXE} ${MODHOST_EXE})
set(ENV{HOSTILE_PIDS} ${marker})
set(render ${NATIVE_MODHOST} render ${LIBRARY} -i sine:3 -o ${folder}/old.wav)

string(TIMESTAMP started "%s")
if(CASE STREQUAL "memory")
  set(ENV{HOSTILE} leak)
  execute_process(COMMAND ${render} --seconds 3000 --memory-limit 256M
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected "^modhost: [^\n]*its memory reached the limit of 256 MiB [(]--memory-limit[)]\n$")
elseif(CASE STREQUAL "daemon")
  set(ENV{HOSTILE} daemon-hang)
  execute_process(COMMAND ${render} --seconds 3 --timeout 3
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected "^modhost: the render made no progress for 3 s: the module hung\n$")
elseif(CASE STREQUAL "signal")
  set(ENV{HOSTILE} daemon-hang)
  find_program(TIMEOUT timeout REQUIRED)
  execute_process(COMMAND ${TIMEOUT} --preserve-status -s ${SIGNAL} 5 ${render} --seconds 3 --timeout 60
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${started}")

if(CASE STREQUAL "signal")
  # timeout passes on the signal that ended what it ran as 128 plus its number (Linux's).
  set(numbers HUP 1 INT 2 QUIT 3 USR1 10 TERM 15)
  list(FIND numbers ${SIGNAL} at)
  math(EXPR at "${at} + 1")
  list(GET numbers ${at} number)
  math(EXPR by_signal "128 + ${number}")
  if(NOT exit_code EQUAL by_signal)
    message(FATAL_ERROR "exit code ${exit_code}, not ${by_signal} (SIG${SIGNAL})\n${err}")
  endif()
else()
  if(NOT exit_code EQUAL 1 OR NOT err MATCHES "${expected}")
    message(FATAL_ERROR "exit code ${exit_code} (1 expected), and not the one line expected:\n${err}")
  endif()
  if(seconds GREATER 30)
    message(FATAL_ERROR "took ${seconds} s")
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
# The search's own processes must not carry the name.
unset(ENV{HOSTILE_PIDS})
foreach(attempt RANGE 20)
  execute_process(COMMAND sh -c "grep -l -s -F -e '${marker}' /proc/[0-9]*/environ; true"
                  OUTPUT_VARIABLE processes)
  if(NOT processes)
    break()
  endif()
  execute_process(COMMAND sleep 0.1)
endforeach()
if(processes)
  message(FATAL_ERROR "processes of the hand-over outlived modhost:\n${processes}")
endif()
file(REMOVE_RECURSE ${folder})
file(REMOVE ${marker})
