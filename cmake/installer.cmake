# The Windows installer, built with the program: NSIS makes
# zol-server-setup-<version>.exe in the build folder from
# packaging/windows/zol-server.nsi, with the program (stripped) and the site.
find_program(ZOL_MAKENSIS makensis REQUIRED)
set(ZOL_INSTALLER ${CMAKE_BINARY_DIR}/zol-server-setup-${PROJECT_VERSION}.exe)
set(ZOL_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer)
file(GLOB_RECURSE ZOL_INSTALLER_SITE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/site/*)
add_custom_command(
  OUTPUT ${ZOL_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZOL_INSTALLER_STAGE}
  COMMAND ${CMAKE_STRIP} -o ${ZOL_INSTALLER_STAGE}/zol-server.exe $<TARGET_FILE:zol-server>
  COMMAND ${ZOL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
          -DEXE=${ZOL_INSTALLER_STAGE}/zol-server.exe -DWEB=${PROJECT_SOURCE_DIR}/site
          -DOUTFILE=${ZOL_INSTALLER} ${PROJECT_SOURCE_DIR}/packaging/windows/zol-server.nsi
  DEPENDS zol-server ${PROJECT_SOURCE_DIR}/packaging/windows/zol-server.nsi ${ZOL_INSTALLER_SITE}
  COMMENT "Making the installer ${ZOL_INSTALLER}"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${ZOL_INSTALLER})
