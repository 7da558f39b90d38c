# `make package`: orvane_<version>_<arch>.deb with CPack's DEB generator, from
# the same install rules as `make install` (cmake/install.cmake) under /usr.
# Depends comes from dpkg-shlibdeps over the programs (dpkg-dev; CPack finds
# them with `file`), never from a hand-written list. Written here only what
# dpkg-shlibdeps cannot see: libcurl4, which the programs load at run time
# (common/curl_library.h), and libssl3, which libcurl's TLS loads in turn
# (the programs' own SHA-256 comes from libcrypto's static archive), the
# browser opener (xdg-utils) and the certificate bundle.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane maintainers <maintainers@users.noreply.c-seed-1b366e83.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR into the staging folder and the prefix /usr itself, so
# the desktop entry's Exec names /usr/bin/orvane.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libssl3, xdg-utils, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "notification-daemon | notify-osd | dunst | mako-notifier")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop assistant for a youth-sports team manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane signs in to PlayMetrics as the team manager, pulls the schedule,\n"
    "roster and availability, watches the inbox for anything new and drafts\n"
    "team messages with an AI model for the manager to approve in a browser\n"
    "dashboard on 127.0.0.1. It also keeps the team's ledger and runs an\n"
    "offline demo team (orvane --demo).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# CPack puts the summary on the Description line and this below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

# Debian's own files of every package: the copyright notice and a changelog.
set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_dir})
file(WRITE ${doc_dir}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: orvane\n\n"
     "Files: *\nCopyright: 2026 the Orvane developers\n"
     "License: proprietary\n All rights reserved.\n")
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND sh -c "printf 'orvane (${PROJECT_VERSION}) stable; urgency=low\\n\\n  * Package of Orvane ${PROJECT_VERSION}.\\n\\n -- ${CPACK_PACKAGE_CONTACT}  Mon, 21 Dec 2026 12:00:00 +0000\\n' | gzip -9n > '${doc_dir}/changelog.gz'"
  VERBATIM)
add_custom_target(package_doc ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION share/doc/orvane)

include(CPack)
