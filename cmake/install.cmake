# `make install` (cmake --install build --prefix PREFIX) and the package's
# contents (cmake/package.cmake): the programs in <prefix>/bin, the pages in
# <prefix>/share/orvane/resources (where the programs look for them, next to
# their own bin folder), the demo script `orvane --demo` runs
# (share/orvane/demo.sh), a manual page per program, and for the desktop
# launcher a desktop entry and its icon where Linux desktops look
# (share/applications, share/icons/hicolor). The entry names the launcher by
# its full path under the prefix given at install time.
include(GNUInstallDirs)

foreach(program orvane orvane-server orvane-agent playmetrics-mcp orvane-demo-ai)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
    # Manual pages go in compressed (gzip -n: no name or time stamp, so the
    # same page always gives the same bytes).
    set(page ${CMAKE_SOURCE_DIR}/resources/desktop/man/${program}.1)
    set(page_gz ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page_gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "gzip -9n < '${page}' > '${page_gz}'"
      DEPENDS ${page} VERBATIM)
    list(APPEND manual_pages ${page_gz})
    install(FILES ${page_gz} DESTINATION share/man/man1)
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION share/orvane/resources
        PATTERN desktop EXCLUDE)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/demo.sh DESTINATION share/orvane)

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
