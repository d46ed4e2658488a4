# tanvelle_add_module(NAME SOURCES source... [LINK target...] [NO_TESTS]
#                     [FUZZ_SECONDS s] [REPLAY_SCRIPTS folder...])
#
# Builds the module library NAME from its sources: NAME.so natively, NAME.dll with the mingw-w64
# toolchain. The library exports getModuleProperties and makeModule and nothing else (its
# sources write them with TANVELLE_MODULES, sdk/module_exports.h), and carries every rule a
# guest in a host's process is built with, as properties of this target alone:
#
# - C++20, no exceptions and no thread-safe statics: a module reports failures by its answers,
#   so landing pads and the unwinder would only bring the runtime's per-thread state and locks
#   into the host's process, and a thread runtime takes a thread-local slot at every load;
# - the C++ runtime's allocation functions and error paths of its own, which end the process
#   where the runtime would throw (sdk/library_allocation.cpp, sdk/runtime_error_paths.cpp), so
#   that the standard library's containers bring none of the exception machinery along;
# - the standard headers of threads, locks, streams, std::regex and std::pmr refused by name,
#   with the reason (sdk/refused_headers/);
# - IEEE single and double precision on SSE2 with no fused multiply-adds and no fast-math, on
#   32-bit x86 too, so that every build writes the same bits;
# - on Windows, a stack realigned where needed (a 32-bit host may call with 4-byte alignment),
#   the C and C++ runtimes linked in (a host has no libstdc++-6.dll to give the module) and a
#   DllMain that asks for no thread calls.
#
# Unless NO_TESTS, it registers these tests when testing is on:
# - NAME.validate: `modhost validate --strict` of the built library (the performance checks left
#   out: a verdict must not rest on the machine's speed);
# - NAME.fuzz: `modhost fuzz` for FUZZ_SECONDS (default 2; 0 for no such test), which writes
#   each failure it finds, shrunk, into NAME-fuzz/ of the build folder;
# - NAME.replay.SCRIPT for every SCRIPT.txt in each REPLAY_SCRIPTS folder (relative to the
#   calling folder): `modhost replay` of the script, which passes when the module does what
#   the contract and the oracle allow all through it. A script `modhost fuzz` wrote shows a
#   failure; kept here once the module is fixed, it keeps the failure from coming back;
# - for a DLL, NAME.dll-surface: the check of its surface (the two exports, only Windows' own
#   DLLs, none of the thread, wait or exception imports a guest has no use for).
include_guard(GLOBAL)

# The rules every piece of guest code is built with (see above).
function(tanvelle_guest_options target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-threadsafe-statics -ffp-contract=off -fno-fast-math)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(WIN32)
    target_compile_options(${target} PRIVATE -mstackrealign)
  endif()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             POSITION_INDEPENDENT_CODE ON)
  # Searched before the standard library's own headers: each refused one is an #error saying why.
  target_include_directories(${target} BEFORE PRIVATE ${TANVELLE_SDK_SOURCE_DIR}/sdk/refused_headers)
endfunction()

# The sources that give a module library the C++ runtime's allocation functions and error paths
# of its own (see above), in OUT.
function(tanvelle_runtime_rule_sources out)
  set(${out} ${TANVELLE_SDK_SOURCE_DIR}/sdk/library_allocation.cpp ${TANVELLE_SDK_SOURCE_DIR}/sdk/runtime_error_paths.cpp
      PARENT_SCOPE)
endfunction()

# The module side of the SDK, built once per project with the guest rules: the base class and
# the helpers. In the SDK's own tree it is a target already; after an install it is built from
# the installed sources.
function(tanvelle_module_sdk_target out)
  if(TARGET module_sdk)
    set(${out} module_sdk PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET tanvelle_module_sdk)
    file(GLOB sources ${TANVELLE_SDK_SOURCE_DIR}/host_interface/*.cpp)
    add_library(tanvelle_module_sdk STATIC ${sources} ${TANVELLE_SDK_SOURCE_DIR}/sdk/module_exports.cpp)
    target_include_directories(tanvelle_module_sdk PUBLIC ${TANVELLE_INCLUDE_DIR})
    tanvelle_guest_options(tanvelle_module_sdk)
  endif()
  set(${out} tanvelle_module_sdk PARENT_SCOPE)
endfunction()

# The modhost a project's tests run: the SDK tree's own, else the installed one, else none.
function(_tanvelle_modhost out)
  if(TARGET modhost)
    set(${out} $<TARGET_FILE:modhost> PARENT_SCOPE)
  elseif(TANVELLE_MODHOST)
    set(${out} ${TANVELLE_MODHOST} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(tanvelle_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 module "NO_TESTS" "FUZZ_SECONDS" "SOURCES;LINK;REPLAY_SCRIPTS")
  if(NOT module_SOURCES)
    message(FATAL_ERROR "tanvelle_add_module(${name}): no SOURCES")
  endif()
  if(module_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tanvelle_add_module(${name}): unknown arguments ${module_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED module_FUZZ_SECONDS)
    set(module_FUZZ_SECONDS 2)
  elseif(NOT module_FUZZ_SECONDS MATCHES "^[0-9]+([.][0-9]+)?$" OR module_FUZZ_SECONDS GREATER 3600)
    message(FATAL_ERROR "tanvelle_add_module(${name}): FUZZ_SECONDS '${module_FUZZ_SECONDS}' is no number of seconds (from 0 to 3600)")
  endif()
  set(replay_scripts)
  foreach(folder IN LISTS module_REPLAY_SCRIPTS)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE folder)
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "tanvelle_add_module(${name}): REPLAY_SCRIPTS ${folder} is no folder")
    endif()
    file(GLOB scripts CONFIGURE_DEPENDS ${folder}/*.txt)
    list(APPEND replay_scripts ${scripts})
  endforeach()
  tanvelle_module_sdk_target(sdk)
  tanvelle_runtime_rule_sources(runtime_rules)
  add_library(${name} MODULE ${module_SOURCES} ${TANVELLE_SDK_SOURCE_DIR}/sdk/declared_modules_check.cpp ${runtime_rules})
  target_link_libraries(${name} PRIVATE ${sdk} ${module_LINK})
  tanvelle_guest_options(${name})
  set_target_properties(${name} PROPERTIES PREFIX "")

  if(WIN32)
    set(definition ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    file(CONFIGURE OUTPUT ${definition} CONTENT "LIBRARY ${name}.dll\nEXPORTS\n  getModuleProperties\n  makeModule\n")
    target_sources(${name} PRIVATE ${definition} ${TANVELLE_SDK_SOURCE_DIR}/sdk/dll_main.cpp)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    file(CONFIGURE OUTPUT ${exports} CONTENT "{\n  global: getModuleProperties; makeModule;\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports} -Wl,--no-undefined)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${exports})
  endif()

  if(module_NO_TESTS OR NOT BUILD_TESTING)
    return()
  endif()
  _tanvelle_modhost(modhost)
  if(NOT modhost)
    return()
  endif()
  # A Windows program under wine finds the library by its name in the working directory.
  set(library $<TARGET_FILE:${name}>)
  if(WIN32)
    set(library $<TARGET_FILE_NAME:${name}>)
  endif()
  add_test(NAME ${name}.validate
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${modhost} validate ${library} --strict --exclude "^performance[.]"
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  set(tests ${name}.validate)
  if(NOT module_FUZZ_SECONDS EQUAL 0)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-fuzz)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name}.fuzz
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${modhost} fuzz ${library} --seconds ${module_FUZZ_SECONDS}
                     --corpus ${corpus}
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
    list(APPEND tests ${name}.fuzz)
  endif()
  foreach(script IN LISTS replay_scripts)
    cmake_path(GET script STEM stem)
    add_test(NAME ${name}.replay.${stem}
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${modhost} replay ${script} ${library}
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
    list(APPEND tests ${name}.replay.${stem})
  endforeach()
  set_tests_properties(${tests} PROPERTIES TIMEOUT 600)
  if(WIN32 AND NOT TARGET modhost)
    # An installed modhost.exe has no build tree around it to keep wine's prefix in: this one's.
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  if(WIN32 AND TANVELLE_CHECK_DLL_SURFACE)
    add_test(NAME ${name}.dll-surface COMMAND ${TANVELLE_CHECK_DLL_SURFACE} $<TARGET_FILE:${name}>)
  endif()
endfunction()

# tanvelle_add_render_test(NAME PATCH patch.toml EXPECT golden.wav [MAX_ABS x] [MAX_ULP n]
#                          [MIN_SNR_DB d] [LIBRARY_PATH dir...])
# tanvelle_add_render_test(NAME LIBRARY target-or-file EXPECT golden.wav [tolerances] ARGS arg...)
#
# Registers the test NAME: `modhost render ... --expect golden.wav`, which passes when the render
# is within the tolerance of the golden file (by default the same bits) and fails beyond it. The
# render goes to a temporary and the golden file is never written. PATCH renders a patch file,
# its bare library names looked for in each LIBRARY_PATH folder first; LIBRARY renders one
# library (a target of the project, or a file) with ARGS as render's own arguments (-i, --set,
# --seconds, ...). Relative paths are from the calling folder's source.
function(tanvelle_add_render_test name)
  cmake_parse_arguments(PARSE_ARGV 1 render "" "PATCH;LIBRARY;EXPECT;MAX_ABS;MAX_ULP;MIN_SNR_DB" "ARGS;LIBRARY_PATH")
  set(usage "tanvelle_add_render_test(${name}): give PATCH patch.toml or LIBRARY lib [ARGS ...], and EXPECT golden.wav")
  if(render_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tanvelle_add_render_test(${name}): unknown arguments ${render_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT render_EXPECT OR (render_PATCH AND render_LIBRARY) OR (NOT render_PATCH AND NOT render_LIBRARY))
    message(FATAL_ERROR "${usage}")
  endif()
  if((render_PATCH AND render_ARGS) OR (render_LIBRARY AND render_LIBRARY_PATH))
    message(FATAL_ERROR "tanvelle_add_render_test(${name}): ARGS go with LIBRARY, LIBRARY_PATH with PATCH")
  endif()
  if(NOT BUILD_TESTING)
    return()
  endif()
  _tanvelle_modhost(modhost)
  if(NOT modhost)
    return()
  endif()

  cmake_path(ABSOLUTE_PATH render_EXPECT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE golden)
  set(working_directory ${CMAKE_CURRENT_BINARY_DIR})
  if(render_PATCH)
    cmake_path(ABSOLUTE_PATH render_PATCH BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE rendered)
    set(arguments)
    foreach(folder IN LISTS render_LIBRARY_PATH)
      cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE folder)
      list(APPEND arguments --library-path ${folder})
    endforeach()
  elseif(TARGET ${render_LIBRARY})
    # As for validate: a Windows program under wine finds the library by name in its folder.
    set(rendered $<TARGET_FILE:${render_LIBRARY}>)
    set(working_directory $<TARGET_FILE_DIR:${render_LIBRARY}>)
    if(WIN32)
      set(rendered $<TARGET_FILE_NAME:${render_LIBRARY}>)
    endif()
    set(arguments ${render_ARGS})
  else()
    cmake_path(ABSOLUTE_PATH render_LIBRARY BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE rendered)
    set(arguments ${render_ARGS})
  endif()
  list(APPEND arguments --expect ${golden})
  foreach(tolerance MAX_ABS MAX_ULP MIN_SNR_DB)
    if(DEFINED render_${tolerance})
      string(TOLOWER ${tolerance} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND arguments --${option} ${render_${tolerance}})
    endif()
  endforeach()
  add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${modhost} render ${rendered} ${arguments}
           WORKING_DIRECTORY ${working_directory})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(WIN32 AND NOT TARGET modhost)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
  endif()
endfunction()
