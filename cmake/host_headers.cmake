# A header-only package for the cross build too. The cross build cannot search the host's
# /usr/include as a whole, so it sees the package's headers through a folder of their own.
#   use_host_headers(TARGET CLI11::CLI11 PACKAGE CLI11 HEADER CLI/CLI.hpp)
# HEADERS_ONLY skips the package's own config, for a package whose config links a compiled
# library that the cross build could not link.
function(use_host_headers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "HEADERS_ONLY" "TARGET;PACKAGE;HEADER" "")
  if(NOT arg_HEADERS_ONLY)
    find_package(${arg_PACKAGE} CONFIG QUIET)
  endif()
  if(TARGET ${arg_TARGET})
    return()
  endif()
  string(REGEX REPLACE "/.*" "" folder ${arg_HEADER})
  find_path(${arg_PACKAGE}_header_root ${arg_HEADER} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${arg_PACKAGE}-include)
  file(CREATE_LINK ${${arg_PACKAGE}_header_root}/${folder} ${CMAKE_BINARY_DIR}/${arg_PACKAGE}-include/${folder}
       SYMBOLIC)
  add_library(${arg_TARGET} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${arg_TARGET} INTERFACE ${CMAKE_BINARY_DIR}/${arg_PACKAGE}-include)
endfunction()
