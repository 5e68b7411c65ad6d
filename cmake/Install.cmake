# Install rules and the Debian package (`cmake --install`, `cpack -G DEB`).
#
# Each front end has its own section of install() rules below; a new one (the desktop app)
# adds its section beside the command line's, and its shared-library needs reach the
# package's Depends through dpkg-shlibdeps without further settings here.

include(GNUInstallDirs)

# -- The command-line tool: the program, its manual page and its bash, zsh and fish completions.

install(TARGETS mossferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence of the embedded axe-core (MPL-2.0), where Debian keeps a package's copyright.
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mossferry)

install(FILES ${CMAKE_SOURCE_DIR}/dist/mossferry.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mossferry)
# Where Debian's zsh and fish look for the completions that packages bring.
install(FILES ${CMAKE_SOURCE_DIR}/dist/_mossferry DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/dist/mossferry.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The manual page carries the project version; Debian installs manual pages gzipped, and
# -n keeps the file's name and time out of it so that the package builds reproducibly.
find_program(GZIP gzip REQUIRED)
set(MOSSFERRY_MAN_PAGE ${CMAKE_BINARY_DIR}/dist/mossferry.1)
configure_file(${CMAKE_SOURCE_DIR}/dist/mossferry.1.in ${MOSSFERRY_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${MOSSFERRY_MAN_PAGE}.gz
  COMMAND ${GZIP} -9 -n -f -k ${MOSSFERRY_MAN_PAGE}
  DEPENDS ${MOSSFERRY_MAN_PAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(mossferry-man-page ALL DEPENDS ${MOSSFERRY_MAN_PAGE}.gz)
install(FILES ${MOSSFERRY_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# -- The Debian package: everything installed above, in one package named mossferry.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mossferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mossferry")
set(MOSSFERRY_PACKAGE_CONTACT "Mossferry developers <mossferry@localhost>" CACHE STRING
    "The Debian package's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${MOSSFERRY_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Move a Squarespace or Wix site to a static site on Cloudflare Pages")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mossferry captures a public site made with a hosted site builder in headless\n"
    "Chromium, has Claude rebuild every page into clean semantic HTML with one shared\n"
    "design, assembles a complete static site, previews it and deploys it to\n"
    "Cloudflare Pages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Library packages come from dpkg-shlibdeps; the browser is run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium")
# The desktop app's QML modules are loaded at run time, so dpkg-shlibdeps cannot see them.
if(TARGET mossferry-desktop)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts"
    ", qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtquick-dialogs"
    ", qml6-module-qtqml-workerscript, qml6-module-qtwebengine"
    ", qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins")
endif()
# The credentials live in a Secret Service; a desktop session usually has one already. The
# fonts let the browser draw pages in any script, not only Latin, Greek and Cyrillic.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-core, fonts-noto-cjk")
include(CPack)
