# Install rules and the Debian package. Installed data is found from the
# program's own place, so the tree works under any prefix and can be moved.
include(GNUInstallDirs)

install(TARGETS mzq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/strings/notice1.mzq ${PROJECT_SOURCE_DIR}/strings/notice2.mzq
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mzq/strings)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/mzq.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The Chinese pages go where man finds them for a zh_CN or zh_TW locale.
foreach(lang zh_CN zh_TW)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/mzq.${lang}.6
    DESTINATION ${CMAKE_INSTALL_MANDIR}/${lang}/man6 RENAME mzq.6)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/README.zh-CN.md
  ${PROJECT_SOURCE_DIR}/README.zh-TW.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The way from the program's folder to the notices, relative.
if(WIN32)
  set(MZQ_STRINGS_FROM_BIN strings)  # the Windows zip: strings\ beside mzq.exe
else()
  file(RELATIVE_PATH MZQ_STRINGS_FROM_BIN
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/mzq/strings)
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/hub/paths.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS MZQ_STRINGS_FROM_BIN="${MZQ_STRINGS_FROM_BIN}")

include(${PROJECT_SOURCE_DIR}/packaging/web.cmake)

# What a Debian package needs beyond a plain install: the manual page
# compressed, the changelog and the copyright file. Only cpack runs it.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-extras.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/debian-extras.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/debian-extras.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mzq)
# The game's own version; Debian sorts "1.1~pre3" before "1.1", and would take
# a "-" for the start of a packaging revision.
string(REPLACE "-" "~" CPACK_PACKAGE_VERSION "${MZQ_VERSION_STRING}")
set(CPACK_PACKAGE_VENDOR "咕噜迷阵记 developers")
set(CPACK_PACKAGE_CONTACT "咕噜迷阵记 developers <mzq@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maze puzzle game for the terminal, in Chinese")
set(CPACK_PACKAGE_DESCRIPTION
  "新·咕噜迷阵记 is a single-player puzzle game for the text terminal.
You wake up inside a matrix of small mazes and must find the way out of
each one; nearly every level hides a trick: a wall that is not a wall, a
rule that must be broken, a riddle whose digits lie scattered over the
maze, walls that close in, a chase in the dark, a boss beaten only by an
overflow. Chapter 2 is a real-time jetpack ride through a pipe that turns
into an arithmetic quiz. Progress travels between runs as a
five-character save code.
The game's texts are in Chinese; it needs a UTF-8 (or GBK) locale and a
font with Chinese glyphs.")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_CUSTOM_INSTALL_VARIABLES MZQ_DEBIAN=1)
# Two packages: mzq, the game, and mzq-web, the browser server with its unit.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified web)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME mzq)
set(CPACK_DEBIAN_WEB_PACKAGE_NAME mzq-web)
# (cpack gives both packages the one summary line.)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_WEB_DESCRIPTION "The browser server of 新·咕噜迷阵记 (package mzq-web).
It serves the game in the browser, one game in a pseudo-terminal per page,
as a systemd service (mzq-web.service), configured in /etc/mzq/web.conf,
and over SSH through an sshd of its own (mzq-sshd.service, port 2222).
It needs Node.js 20 or later.")
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION games)
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "mzq (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_WEB_PACKAGE_RECOMMENDS "nodejs (>= 20)")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS curl)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS xdg-utils)
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian-web/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian-web/postinst)
# The ssh door (mzq-sshd.service) runs Debian's sshd; a host without one
# installs it for the door (it brings the host's own ssh.service too).
set(CPACK_DEBIAN_WEB_PACKAGE_SUGGESTS openssh-server)
include(CPack)
