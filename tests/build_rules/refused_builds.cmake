# cmake -DSDK_TREE=dir -DBINARY_DIR=dir -DGENERATOR=name [-DTOOLCHAIN=file | -DCXX_COMPILER=path]
#       -P refused_builds.cmake
#
# Configures module_project/ with the module sources of refused/ and builds each library on its
# own: every build must fail, with the text its source gives on its "// Fails with: " line in
# the build's output. A module the SDK's rules refuse is told which rule, by name.
set(cases_dir ${CMAKE_CURRENT_LIST_DIR}/refused)
set(compiler)
if(TOOLCHAIN)
  set(compiler -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
elseif(CXX_COMPILER)
  set(compiler -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/module_project -B ${BINARY_DIR} -G ${GENERATOR}
                        ${compiler} -DSDK_TREE=${SDK_TREE} -DSOURCES_DIR=${cases_dir}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the module project did not configure:\n${output}")
endif()

file(GLOB cases ${cases_dir}/*.cpp)
set(failures)
foreach(source IN LISTS cases)
  get_filename_component(name ${source} NAME_WE)
  file(STRINGS ${source} expected REGEX "^// Fails with: " LIMIT_COUNT 1)
  string(REGEX REPLACE "^// Fails with: " "" expected "${expected}")
  if(expected STREQUAL "")
    message(FATAL_ERROR "${source} has no \"// Fails with: \" line")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${name}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(FIND "${output}" "${expected}" found)
  if(status EQUAL 0)
    list(APPEND failures "${name}: built, but must fail with: ${expected}")
  elseif(found EQUAL -1)
    list(APPEND failures "${name}: failed without saying: ${expected}\n${output}")
  else()
    message(STATUS "${name}: refused with: ${expected}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
