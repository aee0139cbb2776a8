# The files beside the tool and where they are installed: the manual page
# (made from the usage text and share/man/quor.1.md), the bash completion
# script, the installed tree (GNUInstallDirs) and the Debian package (CPack).
include(GNUInstallDirs)

# The tool finds its header and starter templates at ../include and
# ../share/quor beside its own directory, in the build tree as installed.
file(RELATIVE_PATH QUOR_INCLUDE_FROM_BIN
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR})
file(RELATIVE_PATH QUOR_DATA_FROM_BIN
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR})
if(NOT QUOR_INCLUDE_FROM_BIN STREQUAL "../include" OR NOT QUOR_DATA_FROM_BIN STREQUAL "../share")
  message(FATAL_ERROR "quor finds include/ and share/quor/ beside its bin/ directory: "
    "keep CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_INCLUDEDIR and CMAKE_INSTALL_DATADIR as bin, include and share")
endif()

set(QUOR_MAN_PAGE ${CMAKE_BINARY_DIR}/share/man/man1/quor.1)
add_custom_command(OUTPUT ${QUOR_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
  COMMAND sh ${CMAKE_SOURCE_DIR}/share/man/make-man.sh ${CMAKE_SOURCE_DIR}/src/cli/usage_text.cc
    ${CMAKE_SOURCE_DIR}/share/man/quor.1.md ${PROJECT_VERSION} ${QUOR_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/share/man/make-man.sh ${CMAKE_SOURCE_DIR}/share/man/quor.1.md
    ${CMAKE_SOURCE_DIR}/src/cli/usage_text.cc
  COMMENT "Making the quor(1) manual page")

set(QUOR_COMPLETION ${CMAKE_BINARY_DIR}/share/bash-completion/completions/quor)
add_custom_command(OUTPUT ${QUOR_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/share/bash-completion/quor ${QUOR_COMPLETION}
  DEPENDS ${CMAKE_SOURCE_DIR}/share/bash-completion/quor)

add_custom_target(quor_docs ALL DEPENDS ${QUOR_MAN_PAGE} ${QUOR_COMPLETION})
add_dependencies(quor quor_docs)

install(TARGETS quor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The parts (database, HTTP server): the tool loads them from ../lib/quor
# beside its own directory.
install(TARGETS quor_db quor_http LIBRARY DESTINATION lib/quor)
# The build tree's include/ holds the headers of the sources and any the build makes.
install(DIRECTORY ${CMAKE_BINARY_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quor/templates)
# The platform files of the arches the tool builds for (--platform).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/platforms/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quor/platforms)
# The recipe of a Debian package of an application (share/deb/make-deb.sh).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/deb/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quor/deb)
install(FILES ${QUOR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUOR_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
file(GLOB QUOR_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QUOR_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB (from the build directory): quor_<version>-<release>_<arch>.deb
# installing under /usr (cpack -D CPACK_DEBIAN_PACKAGE_RELEASE=2 for a later
# release). The tool runs the C compiler on the user's sources,
# so gcc and the C library's headers are dependencies; the shared libraries
# come from dpkg-shlibdeps, but for libdw, which serving loads only to
# symbolize the backtrace of a fault.
set(CPACK_PACKAGE_NAME quor)
set(CPACK_PACKAGE_VENDOR "quor")
set(CPACK_PACKAGE_CONTACT "quor developers <quor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build, migrate and serve web applications written in C")
set(CPACK_PACKAGE_DESCRIPTION
  "quor creates web applications written in C, generates their controllers, pages and migrations, compiles them into loadable modules with the system C compiler, migrates their database and serves them over HTTP.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gcc, libc6-dev, libdw1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, sqlite3")
include(CPack)
