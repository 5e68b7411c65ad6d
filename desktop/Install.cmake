# Installs the desktop app where a freedesktop.org desktop finds it: the program in bin, its
# menu entry in share/applications, and its icon in the hicolor theme (scalable and the PNG
# sizes the theme looks up). Included from desktop/CMakeLists.txt.
include(GNUInstallDirs)

set(MOSSFERRY_DESKTOP_SHARE ${CMAKE_CURRENT_LIST_DIR}/share)

install(TARGETS mossferry-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MOSSFERRY_DESKTOP_SHARE}/mossferry.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MOSSFERRY_DESKTOP_SHARE}/icons/mossferry.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The software centres' listing; the release is the project's version, dated when it is cut.
set(MOSSFERRY_RELEASE_DATE "2026-12-18" CACHE STRING "Date of this release, for the AppStream listing")
set(MOSSFERRY_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/app.mossferry.Mossferry.metainfo.xml)
configure_file(${MOSSFERRY_DESKTOP_SHARE}/app.mossferry.Mossferry.metainfo.xml.in ${MOSSFERRY_METAINFO} @ONLY)
install(FILES ${MOSSFERRY_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${MOSSFERRY_DESKTOP_SHARE}/icons/${size}x${size}/mossferry.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The entry is checked on every build, so a broken one never reaches an install.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/mossferry.desktop.valid
    COMMAND ${DESKTOP_FILE_VALIDATE} ${MOSSFERRY_DESKTOP_SHARE}/mossferry.desktop
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/mossferry.desktop.valid
    DEPENDS ${MOSSFERRY_DESKTOP_SHARE}/mossferry.desktop
    COMMENT "Validating the desktop entry"
    VERBATIM)
  add_custom_target(mossferry_desktop_entry ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/mossferry.desktop.valid)
endif()

find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/metainfo.valid
    COMMAND ${APPSTREAMCLI} validate --no-net ${MOSSFERRY_METAINFO}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/metainfo.valid
    DEPENDS ${MOSSFERRY_METAINFO}
    COMMENT "Validating the AppStream metainfo"
    VERBATIM)
  add_custom_target(mossferry_metainfo ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/metainfo.valid)
endif()
