# Install rules and the CMake package: the host build installs corvel-pack and the package files,
# the win32 build the uninstaller stub (and its corvel-pack.exe, when it has one); installed into
# one prefix they make find_package(Corvel CONFIG) whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CORVEL_STUB_DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel)
set(CORVEL_PACKAGE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Corvel)

if(TARGET corvel-uninstall)
  install(TARGETS corvel-uninstall corvel-uninstall-user RUNTIME DESTINATION ${CORVEL_STUB_DESTINATION})
endif()
if(TARGET corvel-pack)
  install(TARGETS corvel-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(cmake/CorvelConfig.cmake.in ${CMAKE_BINARY_DIR}/package/CorvelConfig.cmake
  INSTALL_DESTINATION ${CORVEL_PACKAGE_DESTINATION})
# The stub and the tool run on other machines than the one that builds the product: no
# architecture check.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/CorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/CorvelConfig.cmake ${CMAKE_BINARY_DIR}/package/CorvelConfigVersion.cmake
  DESTINATION ${CORVEL_PACKAGE_DESTINATION})
install(FILES docs/authoring.md docs/manifest.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
