# RE2 matches the check filters of `modhost validate` (--include, --exclude) in time linear in
# the name, whatever the pattern: no backtracking engine can be made to hang on one. Natively it
# is Debian's libre2-dev. Debian has none for the cross build, so that build makes its own from
# Debian's source package, static, with the tree's own toolchain (as tools/ does libsndfile);
# the source is fetched here when it is not there yet.
# Gives the target re2_engine.
if(TARGET re2_engine)
  return()
endif()
add_library(re2_engine INTERFACE)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(default_re2_source "${PROJECT_SOURCE_DIR}/build/deps/re2")
  set(TANVELLE_RE2_SOURCE "${default_re2_source}" CACHE PATH "RE2's source, built for the cross build")
  if(NOT EXISTS "${TANVELLE_RE2_SOURCE}/re2/unicode_groups.cc" AND TANVELLE_RE2_SOURCE STREQUAL default_re2_source)
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/lib/re2-source.sh" --fetch
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  endif()
  if(NOT EXISTS "${TANVELLE_RE2_SOURCE}/re2/unicode_groups.cc")
    message(FATAL_ERROR "modhost.exe needs RE2's source in ${TANVELLE_RE2_SOURCE}: "
                        "run scripts/lib/re2-source.sh --fetch")
  endif()
  include(ExternalProject)
  set(re2_prefix ${CMAKE_BINARY_DIR}/deps/re2)
  ExternalProject_Add(re2_cross
    SOURCE_DIR ${TANVELLE_RE2_SOURCE}
    BINARY_DIR ${CMAKE_BINARY_DIR}/deps/re2-build
    INSTALL_DIR ${re2_prefix}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> "-DCMAKE_CXX_FLAGS=-msse2 -mfpmath=sse"
               -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF
    BUILD_BYPRODUCTS ${re2_prefix}/lib/libre2.a)
  # The folder must exist when the target is defined, before the library is built.
  file(MAKE_DIRECTORY ${re2_prefix}/include)
  target_include_directories(re2_engine INTERFACE ${re2_prefix}/include)
  target_link_libraries(re2_engine INTERFACE ${re2_prefix}/lib/libre2.a)
  add_dependencies(re2_engine re2_cross)
else()
  find_path(re2_include re2/re2.h)
  find_library(re2_library re2)
  if(NOT re2_include OR NOT re2_library)
    message(FATAL_ERROR "modhost needs RE2: install Debian's libre2-dev")
  endif()
  target_include_directories(re2_engine INTERFACE ${re2_include})
  target_link_libraries(re2_engine INTERFACE ${re2_library})
endif()
find_package(Threads REQUIRED)
target_link_libraries(re2_engine INTERFACE Threads::Threads)
