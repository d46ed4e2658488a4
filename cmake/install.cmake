# What `cmake --install` puts into a prefix for module developers: the module side of the SDK
# (headers under include/tanvelle/, its sources under share/tanvelle/source/, built into each
# module by tanvelle_add_module with the module's own rules), the host kit for their own tests,
# modhost, the CMake package (lib/cmake/tanvelle/) with the mingw-w64 toolchain file and the
# scripts it uses. A native tree and a win32 tree install into the same prefix side by side:
# each puts its compiled pieces under its own platform's name.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TANVELLE_PLATFORM windows-x86)
else()
  set(TANVELLE_PLATFORM ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  string(TOLOWER ${TANVELLE_PLATFORM} TANVELLE_PLATFORM)
endif()
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tanvelle)

foreach(part host_interface sdk host_kit)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${part}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tanvelle/${part}
          FILES_MATCHING PATTERN "*.h")
endforeach()
foreach(part host_interface sdk)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${part}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tanvelle/source/${part}
          FILES_MATCHING PATTERN "*.cpp")
endforeach()
# The standard headers module code may not include, each an #error with the reason, found first.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/refused_headers/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tanvelle/source/sdk/refused_headers)

install(TARGETS host_kit ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/tanvelle/${TANVELLE_PLATFORM})
install(TARGETS modhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tanvelleConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tanvelleConfig.cmake INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR CMAKE_INSTALL_LIBDIR
                                        CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tanvelleConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/tanvelleConfig.cmake ${PROJECT_BINARY_DIR}/tanvelleConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/tanvelle_add_module.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
        DESTINATION ${package_dir})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/wine-run ${PROJECT_SOURCE_DIR}/scripts/check-dll-surface
        DESTINATION ${package_dir})

# The examples, as a module developer copies them: each folder builds alone against this prefix.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tanvelle/examples
        REGEX "/examples/CMakeLists[.]txt$" EXCLUDE)
