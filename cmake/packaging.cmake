# Install rules and the two Debian packages `cpack` makes in the build folder:
#   zol-server        the headless program, the site and the systemd unit (no Qt)
#   zol-configurator  the window, which serves the site of zol-server's package
# The programs live in /usr/lib/zol-configurator with the site beside them,
# where the program finds it through /proc/self/exe; /usr/bin holds relative
# links, so an unpacked package tree finds its own programs too.

set(ZOL_LIB_DIR lib/zol-configurator)

# The programs link only system libraries: no RPATH (Qt's project setup would
# ask for one, which a Debian package must not carry).
set_target_properties(zol-server PROPERTIES INSTALL_RPATH "")
if(ZOL_BUILD_APP)
  set_target_properties(zol-configurator PROPERTIES INSTALL_RPATH "")
endif()

install(TARGETS zol-server RUNTIME DESTINATION ${ZOL_LIB_DIR} COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/site/ DESTINATION ${ZOL_LIB_DIR}/Web COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zol-server.service
        DESTINATION lib/systemd/system COMPONENT server)

# The links are made at configure time and installed as links.
set(ZOL_LINK_DIR ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${ZOL_LINK_DIR})
function(zol_bin_link program component)
  file(CREATE_LINK ../${ZOL_LIB_DIR}/${program} ${ZOL_LINK_DIR}/${program} SYMBOLIC)
  install(FILES ${ZOL_LINK_DIR}/${program} DESTINATION bin COMPONENT ${component})
endfunction()
zol_bin_link(zol-server server)

set(CPACK_COMPONENTS_ALL server)
if(ZOL_BUILD_APP)
  install(TARGETS zol-configurator RUNTIME DESTINATION ${ZOL_LIB_DIR} COMPONENT configurator)
  zol_bin_link(zol-configurator configurator)
  list(APPEND CPACK_COMPONENTS_ALL configurator)
endif()

set(ZOL_PACKAGE_MAINTAINER "ZOL configurator maintainers <maintainers@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zol-configurator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZOL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries each program links, Qt for the window only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zol-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Modbus RTU master of a ZOL display with its settings site, without a window
zol-server finds the ZOL temperature and humidity display on a serial port,
polls it and serves the settings site over HTTP; the systemd service
zol-server runs it as an unprivileged user in the dialout group.")
# The history of the readings is an SQLite file (dpkg-shlibdeps finds the
# library too; named here so that the package says so whatever the build saw).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libsqlite3-0 (>= 3.24)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME zol-configurator)
set(CPACK_COMPONENT_CONFIGURATOR_DESCRIPTION
    "Desktop window of the ZOL display's Modbus RTU master
zol-configurator searches the serial ports for the ZOL display, polls it and
serves the settings site of the zol-server package while its window is open.")
# Same version: the window serves the site that zol-server's package installs.
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "zol-server (= ${PROJECT_VERSION})")

include(CPack)
