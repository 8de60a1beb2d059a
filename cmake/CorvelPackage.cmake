# Install rules and the CMake package: the host build installs corvel-pack and the package files,
# the win32 build the uninstaller stub (and its corvel-pack.exe, when it has one); installed into
# one prefix they make find_package(Corvel CONFIG) whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CORVEL_STUB_DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel)
set(CORVEL_PACKAGE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Corvel)

# The programs this build installs. A build of some targets only (the main job builds the
# per-machine stub and not the per-user one) leaves others unbuilt: the install builds those
# first, and says which build to run when it cannot. A stub added later goes in this list.
set(CORVEL_INSTALLED_PROGRAMS)
foreach(program corvel-uninstall corvel-uninstall-user corvel-pack)
  if(TARGET ${program})
    list(APPEND CORVEL_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()
set(installed_files)
foreach(program IN LISTS CORVEL_INSTALLED_PROGRAMS)
  list(APPEND installed_files "$<TARGET_FILE:${program}>")
endforeach()
install(CODE "
  set(missing)
  foreach(file IN ITEMS ${installed_files})
    if(NOT EXISTS \"\${file}\")
      list(APPEND missing \"\${file}\")
    endif()
  endforeach()
  if(missing)
    string(REPLACE \";\" \", \" missing_text \"\${missing}\")
    message(STATUS \"Not built yet, building now: \${missing_text}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target ${CORVEL_INSTALLED_PROGRAMS}
                    RESULT_VARIABLE built)
    if(NOT built EQUAL 0)
      message(FATAL_ERROR \"The install takes \${missing_text}, which could not be built; run \"
                          \"cmake --build ${CMAKE_BINARY_DIR} first and see what it reports\")
    endif()
  endif()
")
foreach(program IN LISTS CORVEL_INSTALLED_PROGRAMS)
  if(program STREQUAL "corvel-pack" AND CORVEL_WIN64)
    # Beside the win32 build's corvel-pack.exe in one prefix, never over it.
    install(PROGRAMS $<TARGET_FILE:corvel-pack> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME corvel-pack64.exe)
  elseif(program STREQUAL "corvel-pack")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(TARGETS ${program} RUNTIME DESTINATION ${CORVEL_STUB_DESTINATION})
  endif()
endforeach()

configure_package_config_file(cmake/CorvelConfig.cmake.in ${CMAKE_BINARY_DIR}/package/CorvelConfig.cmake
  INSTALL_DESTINATION ${CORVEL_PACKAGE_DESTINATION})
# The stub and the tool run on other machines than the one that builds the product: no
# architecture check.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/CorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/CorvelConfig.cmake ${CMAKE_BINARY_DIR}/package/CorvelConfigVersion.cmake
  DESTINATION ${CORVEL_PACKAGE_DESTINATION})
# The guide and what it points to, in the layout of the source tree so that its links hold.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.json" PATTERN "*.png")
