# `make install` (cmake --install build --prefix PREFIX): the programs in
# <prefix>/bin, the pages in <prefix>/share/orvane/resources (where the
# programs look for them, next to their own bin folder), and for the desktop
# launcher a desktop entry and its icon where Linux desktops look
# (share/applications, share/icons/hicolor). The entry names the launcher by
# its full path under the prefix given at install time.
include(GNUInstallDirs)

foreach(program orvane orvane-server orvane-agent playmetrics-mcp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION share/orvane/resources
        PATTERN desktop EXCLUDE)

if(TARGET orvane)
  set(desktop_dir ${CMAKE_SOURCE_DIR}/resources/desktop)
  install(FILES ${desktop_dir}/orvane.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${desktop_dir}/orvane-48.png DESTINATION share/icons/hicolor/48x48/apps
          RENAME orvane.png)
  install(CODE "
    set(entry_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/orvane.desktop\")
    file(READ \"${desktop_dir}/orvane.desktop.in\" entry)
    string(REPLACE \"@ORVANE_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/bin\" entry \"\${entry}\")
    message(STATUS \"Installing: \${entry_file}\")
    file(WRITE \"\${entry_file}\" \"\${entry}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry_file}\")
  ")
endif()
