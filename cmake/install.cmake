# What `cmake --install` and the Debian package (cmake/package.cmake) put in
# place, under the install prefix (/usr in the package):
#   bin/shepherdfolio                      the command-line program
#   share/man/man1/shepherdfolio.1.gz      its manual page (doc/shepherdfolio.1.in)
# and with the desktop program (SF_DESKTOP):
#   bin/shepherdfolio-desktop
#   share/applications/org.shepherdfolio.desktop.desktop
#   share/metainfo/org.shepherdfolio.desktop.metainfo.xml
#   share/icons/hicolor/scalable/apps/org.shepherdfolio.desktop.svg
#   share/icons/hicolor/NxN/apps/org.shepherdfolio.desktop.png  (N in SF_ICON_SIZES,
#                                          drawn from the SVG at build time)
# Then the tests of those files (label "package"): the validators of the
# desktop entry and the metainfo, the metainfo's release against the version
# and its screenshots against src/shell/data/screenshots/,
# the manual page's warnings and its coverage of the commands, and the
# desktop program's --version.
include(GNUInstallDirs)

set(SF_APP_ID org.shepherdfolio.desktop)
set(SF_DATA_DIR ${CMAKE_SOURCE_DIR}/src/shell/data)
set(SF_METAINFO ${SF_DATA_DIR}/${SF_APP_ID}.metainfo.xml)
set(SF_ICON_SIZES 16 24 32 48 64 128 256)

# The newest release in the metainfo gives the date the manual page carries.
file(STRINGS ${SF_METAINFO} SF_RELEASE_LINE REGEX "<release " LIMIT_COUNT 1)
string(REGEX MATCH "date=\"([0-9-]+)\"" _ "${SF_RELEASE_LINE}")
set(SF_RELEASE_DATE "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SF_METAINFO})

# --- The command-line program and its manual page --------------------------
install(TARGETS shepherdfolio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(SF_MAN_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/doc/shepherdfolio.1.in ${SF_MAN_DIR}/shepherdfolio.1 @ONLY)
add_custom_command(
  OUTPUT ${SF_MAN_DIR}/shepherdfolio.1.gz
  COMMAND gzip -9 -n -f -k shepherdfolio.1
  DEPENDS ${SF_MAN_DIR}/shepherdfolio.1
  WORKING_DIRECTORY ${SF_MAN_DIR}
  VERBATIM)
add_custom_target(sf_man_page ALL DEPENDS ${SF_MAN_DIR}/shepherdfolio.1.gz)
install(FILES ${SF_MAN_DIR}/shepherdfolio.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

add_test(NAME package_man_page_warnings
         COMMAND ${CMAKE_SOURCE_DIR}/tools/check_man_page.sh warnings ${SF_MAN_DIR}/shepherdfolio.1)
add_test(NAME package_man_page_commands
         COMMAND ${CMAKE_SOURCE_DIR}/tools/check_man_page.sh commands ${SF_MAN_DIR}/shepherdfolio.1
                 $<TARGET_FILE:shepherdfolio>)
set_tests_properties(package_man_page_warnings package_man_page_commands PROPERTIES LABELS package)

# --- The desktop program and what a desktop shows of it --------------------
add_test(NAME package_metainfo_release_and_screenshots
         COMMAND ${CMAKE_COMMAND} -DMETAINFO=${SF_METAINFO} -DVERSION=${PROJECT_VERSION}
                 -DSCREENSHOTS=${SF_DATA_DIR}/screenshots -P ${CMAKE_SOURCE_DIR}/cmake/check_metainfo.cmake)
add_test(NAME package_metainfo_valid COMMAND appstreamcli validate --no-net ${SF_METAINFO})
add_test(NAME package_desktop_entry_valid COMMAND desktop-file-validate ${SF_DATA_DIR}/${SF_APP_ID}.desktop)
set_tests_properties(package_metainfo_release_and_screenshots package_metainfo_valid package_desktop_entry_valid
                     PROPERTIES LABELS package)
# desktop-file-validate ends with status 0 after a mere warning: none is accepted.
set_tests_properties(package_desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")

if(TARGET shepherdfolio-desktop)
  install(TARGETS shepherdfolio-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${SF_DATA_DIR}/${SF_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${SF_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${SF_DATA_DIR}/${SF_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  find_program(SF_RSVG_CONVERT rsvg-convert)
  if(SF_RSVG_CONVERT)
    set(SF_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
    set(SF_ICON_PNGS)
    foreach(size ${SF_ICON_SIZES})
      set(png ${SF_ICON_DIR}/${size}x${size}/apps/${SF_APP_ID}.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SF_ICON_DIR}/${size}x${size}/apps
        COMMAND ${SF_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${SF_DATA_DIR}/${SF_APP_ID}.svg
        DEPENDS ${SF_DATA_DIR}/${SF_APP_ID}.svg
        VERBATIM)
      list(APPEND SF_ICON_PNGS ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(sf_icons ALL DEPENDS ${SF_ICON_PNGS})
  else()
    message(WARNING "rsvg-convert (Debian package librsvg2-bin) is missing: no PNG icons are installed")
  endif()

  # The desktop program answers --version without a display.
  add_test(NAME package_desktop_version
           COMMAND ${CMAKE_SOURCE_DIR}/tools/check_version.sh $<TARGET_FILE:shepherdfolio-desktop> ${SF_VERSION})
  set_tests_properties(package_desktop_version PROPERTIES LABELS package)
  # And --help: the usage on standard output, status 0, no display needed.
  add_test(NAME package_desktop_help
           COMMAND ${CMAKE_SOURCE_DIR}/tools/check_help.sh $<TARGET_FILE:shepherdfolio-desktop>)
  set_tests_properties(package_desktop_help PROPERTIES LABELS package)
endif()
add_test(NAME package_cli_version
         COMMAND ${CMAKE_SOURCE_DIR}/tools/check_version.sh $<TARGET_FILE:shepherdfolio> ${SF_VERSION})
set_tests_properties(package_cli_version PROPERTIES LABELS package)
add_test(NAME package_cli_help COMMAND ${CMAKE_SOURCE_DIR}/tools/check_help.sh $<TARGET_FILE:shepherdfolio>)
set_tests_properties(package_cli_help PROPERTIES LABELS package)
