# The browser server, as the component `web` (not part of a plain install):
# its files under share/mzq/web with the lockfile's production packages, the
# launcher mzq-web beside the game, the systemd unit and a config file; and
# its ssh door: the launcher mzq-ssh, the unit mzq-sshd and its sshd_config.
#   cmake --install build --component web [--prefix P]
set(MZQ_WEB_DIR ${CMAKE_INSTALL_DATADIR}/mzq/web)
file(RELATIVE_PATH MZQ_WEB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/mzq/web)
configure_file(${PROJECT_SOURCE_DIR}/packaging/mzq-web.in
  ${PROJECT_BINARY_DIR}/packaging/mzq-web @ONLY)

set(web ${PROJECT_SOURCE_DIR}/web)
install(PROGRAMS ${web}/server.mjs DESTINATION ${MZQ_WEB_DIR} COMPONENT web EXCLUDE_FROM_ALL)
install(FILES ${web}/main.mjs ${web}/ssh.mjs ${web}/package.json ${web}/package-lock.json
  DESTINATION ${MZQ_WEB_DIR} COMPONENT web EXCLUDE_FROM_ALL)
install(DIRECTORY ${web}/lib ${web}/public DESTINATION ${MZQ_WEB_DIR}
  COMPONENT web EXCLUDE_FROM_ALL)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/mzq-web DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT web EXCLUDE_FROM_ALL)
# The rest depends on the prefix given at install time (the unit names its
# launcher and config file by absolute path).
configure_file(${PROJECT_SOURCE_DIR}/packaging/web-install.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/web-install.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/web-install.cmake COMPONENT web EXCLUDE_FROM_ALL)
