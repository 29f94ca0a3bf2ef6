# The Debian packages, built by CPack from the install rules (scripts/package
# runs it), one a component:
#   qsurvey         the program, its tools, the window device, the manual: every
#                   install rule that names no component;
#   qsurvey-online  qsurvey-serve, the web page and module it serves
#                   (/usr/share/qsurvey/web, from the web build), its systemd
#                   unit and the nginx example; it recommends qsurvey, whose
#                   qsurvey-data and qsurvey-times collect the runs and whose
#                   manual describes the study (apt installs it too, unless
#                   told not to: a server whose runs are collected elsewhere
#                   can go without a window device and its libraries).
# Two packages rather than one, so that a station (a lab PC, no server) gets no
# server, no unit and none of the server's libraries.
# Each command installs itself where it is defined, one install(TARGETS ...)
# line each, into bin; what is added here is what every command has beside it:
# its manual page of section 1 from man/NAME.1 (with the version filled in and
# compressed, as Debian keeps them), the README, the manual (docs/) and the
# examples in the documentation folder, the copyright file, the changelog and
# lintian's overrides, and the packages' own data: their version is the
# project's, their Depends: lines come from dpkg-shlibdeps reading what the
# installed programs link.
include(GNUInstallDirs)

file(GLOB QSURVEY_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
foreach(page ${QSURVEY_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  set(dated ${CMAKE_BINARY_DIR}/man/${name})  # @PROJECT_VERSION@ filled in
  set(packed ${dated}.gz)
  configure_file(${page} ${dated} @ONLY)
  add_custom_command(OUTPUT ${packed} COMMAND gzip -9nc ${dated} > ${packed} DEPENDS ${dated} VERBATIM)
  list(APPEND QSURVEY_PACKED_PAGES ${packed})
  if(name STREQUAL "qsurvey-serve.1")
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT online)
  else()
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${QSURVEY_PACKED_PAGES})

set(QSURVEY_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qsurvey)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QSURVEY_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${QSURVEY_DOC_DIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/tools/README.md DESTINATION ${QSURVEY_DOC_DIR} RENAME README.tools.md)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${QSURVEY_DOC_DIR}/examples USE_SOURCE_PERMISSIONS
        PATTERN online EXCLUDE)

# What Debian asks of every package beside its programs: the licence in the
# machine-readable copyright format, made from LICENSE so that the two never
# differ; the changelog, compressed; and the overrides of lintian's findings
# that are the program's own choices, each with its reason.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" permission "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
set(holder ${CMAKE_MATCH_1})
string(STRIP "${permission}" permission)
string(REPLACE "\n\n" "\n.\n" permission "${permission}")
string(REPLACE "\n" "\n " permission "${permission}")
string(CONCAT copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: qsurvey\n\n"
       "Files: *\nCopyright: ${holder}\nLicense: Expat\n"
       "Comment: the MIT licence, in LICENSE at the top of the source tree\n\n"
       "License: Expat\n ${permission}\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/debian/copyright CONTENT "${copyright}" @ONLY)
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog} COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${changelog} DESTINATION ${QSURVEY_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME qsurvey)

# qsurvey-online: where the server is built, and the web build with it (the
# package is the page and the server together, or nothing). The unit goes
# where Debian 12 keeps a package's units; the postinst restarts a server that
# runs, so that it reads the new page and module, which it holds in memory
# from its start, as one set; the prerm stops it when the package goes.
set(QSURVEY_PACKAGE_COMPONENTS qsurvey)
if(TARGET qsurvey-serve AND WEB_DIR)
  list(APPEND QSURVEY_PACKAGE_COMPONENTS online)
  set(QSURVEY_ONLINE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qsurvey-online)
  install(FILES ${WEB_DIR}/index.html ${WEB_DIR}/qsurvey.js ${WEB_DIR}/qsurvey.wasm
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qsurvey/web COMPONENT online)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/online/qsurvey-serve.service DESTINATION /lib/systemd/system
          COMPONENT online)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/online/nginx-qsurvey.conf DESTINATION ${QSURVEY_ONLINE_DOC_DIR}/examples
          COMPONENT online)
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${changelog} DESTINATION ${QSURVEY_ONLINE_DOC_DIR}
          COMPONENT online)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/online/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qsurvey-online COMPONENT online)
elseif(TARGET qsurvey-serve)
  message(WARNING "no web build (em++ or node missing): no qsurvey-online package (scripts/setup --web)")
endif()

set(QSURVEY_PACKAGE_MAINTAINER "qsurvey developers <qsurvey@example.org>"
    CACHE STRING "The Maintainer: field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qsurvey)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QSURVEY_PACKAGE_COMPONENTS})
# Each description's first line is its package's summary.
set(CPACK_DEBIAN_QSURVEY_PACKAGE_NAME qsurvey)
set(CPACK_DEBIAN_QSURVEY_DESCRIPTION
    "questionnaire on a graphics screen, answers appended to a data file
qsurvey shows a questionnaire one page at a time, in a window or full screen
on a survey station, and appends each respondent's answers to a data file:
display pages, rating lines marked with the mouse or a finger, and numbers
typed in. Its question files and data files are those of the DOS program it
descends from, byte for byte.

qsurvey-check and qsurvey-preview check and show a question file before a
session; qsurvey-data reads data files back as CSV, JSON, SPSS or Stata files;
qsurvey-times turns recordings of runs into response times and mouse traces.")
set(CPACK_DEBIAN_ONLINE_PACKAGE_NAME qsurvey-online)
set(CPACK_DEBIAN_ONLINE_DESCRIPTION
    "qsurvey questionnaires in web browsers, each run kept on the server
qsurvey-serve serves a qsurvey question file to web browsers, on the same
screens as a station's (the program built as WebAssembly), and keeps each
run's answers in a data file of its own, synced to the disk before each page
is acknowledged, with the run's recording beside it; qsurvey-data merges the
runs as it merges stations' data files.

The package holds the server, the web page and module it serves, a systemd
unit that runs it as a user of its own (not enabled: it needs the study's
question file first) and an example nginx site that puts it behind TLS.")
set(CPACK_DEBIAN_ONLINE_PACKAGE_RECOMMENDS "qsurvey (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_ONLINE_PACKAGE_SECTION web)
set(CPACK_DEBIAN_ONLINE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/online/postinst
    ${CMAKE_SOURCE_DIR}/cmake/debian/online/prerm ${CMAKE_SOURCE_DIR}/cmake/debian/online/postrm)
set(CPACK_DEBIAN_ONLINE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QSURVEY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # qsurvey_VERSION_ARCH.deb, qsurvey-online_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
