# Installing (cmake --install BUILD --prefix P) and the Debian package (cpack -G DEB), from the
# same rules.
#
# The program looks for the provider beside itself (it finds its own folder through the link
# that starts it), so the program, the provider and the companion libraries go into one private
# folder, P/lib/fscanner, each with the run-time search path $ORIGIN; P/bin/fscanner is a link to
# the program there. The companion libraries carry no version in their names: they are this
# program's own and stay out of the system's library folders.
include(GNUInstallDirs)

set(FSC_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/fscanner)
set(FSC_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
    CACHE STRING "Where the zsh completion function is installed (below the prefix)")

set(FSC_INSTALLED_TARGETS fscanner provider_remote_cache2 VelLogWrapper corebase quilcfg)
# Built with the search path they are installed with: the build tree has the same one-folder layout,
# and a build path that had to leave room for a different install path would carry an empty entry,
# which sends the loader through relative folders at every start.
set_target_properties(${FSC_INSTALLED_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN"
                                                          BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${FSC_INSTALLED_TARGETS}
        RUNTIME DESTINATION ${FSC_INSTALL_PRIVATE_DIR}
        LIBRARY DESTINATION ${FSC_INSTALL_PRIVATE_DIR})

# The link is relative, so that the installed tree can be moved (and packaged) as a whole.
file(RELATIVE_PATH FSC_PROGRAM_LINK /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${FSC_INSTALL_PRIVATE_DIR}/fscanner)
install(CODE "
  set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bindir}\")
  message(STATUS \"Installing: \${bindir}/fscanner -> ${FSC_PROGRAM_LINK}\")
  file(CREATE_LINK \"${FSC_PROGRAM_LINK}\" \"\${bindir}/fscanner\" SYMBOLIC)
")

# The manual page is written from the README's fscanner(1) section at build time, so that the
# two cannot say different things.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FSC_MAN_PAGE ${CMAKE_BINARY_DIR}/man/fscanner.1)
add_custom_command(
  OUTPUT ${FSC_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/readme2man.py
          ${CMAKE_SOURCE_DIR}/README.md ${PROJECT_VERSION} ${FSC_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/scripts/readme2man.py
  COMMENT "Writing the manual page fscanner.1 from README.md"
  VERBATIM)
add_custom_target(fscanner_man ALL DEPENDS ${FSC_MAN_PAGE})
install(FILES ${FSC_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, where each shell looks for those of installed packages.
set(FSC_COMPLETIONS ${CMAKE_SOURCE_DIR}/completions)
install(FILES ${FSC_COMPLETIONS}/fscanner.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME fscanner)
install(FILES ${FSC_COMPLETIONS}/_fscanner DESTINATION ${FSC_ZSH_COMPLETION_DIR})
install(FILES ${FSC_COMPLETIONS}/fscanner.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The Debian package: its dependencies are the libraries the installed files need, as
# dpkg-shlibdeps finds them (the private folder is searched for the companion libraries).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fscanner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fscanner developers")
set(CPACK_PACKAGE_CONTACT "fscanner developers <fscanner@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the files below folders from a persistent cache")
# The long description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "fscanner answers which files lie below a set of folders, filtered by a criteria
expression over names, sizes, attributes and checksums, from a database of
directories and files that it keeps in a cache directory; it walks the disk
again only for trees that are stale. The package holds the program, its cache
provider library, the companion libraries, a manual page and completions for
bash, zsh and fish.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
