# Code that runs as a guest in a host's process: the module and everything linked into it.
#
# It reports every failure through a return value and never throws, so it is built without
# exceptions: no landing pads, and with them no reference to the C++ runtime's unwinder and
# personality routine, which would bring their thread-local state and locks into the library.
# Its local statics are all initialised while the library loads, before any host thread can
# reach them, so they need no lock either; the lock would be the thread runtime's.
function(tanvelle_guest_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-threadsafe-statics)
endfunction()

# A module library linked as one that ships, for the test libraries that write their exports
# themselves: guest code, with the C++ runtime's allocation functions and error paths of its
# own where the library carries its runtime, a Windows DLL (sdk/library_allocation.cpp says
# why). Natively these libraries have no list of exports to keep those functions inside. A
# module library of its own is made with tanvelle_add_module.
function(tanvelle_module_library target)
  tanvelle_guest_code(${target})
  if(WIN32)
    tanvelle_runtime_rule_sources(runtime_rules)
    target_sources(${target} PRIVATE ${runtime_rules})
  endif()
endfunction()
