# The Debian package of NOVIK, built by CPack's DEB generator from the files `cmake --install`
# places (scripts/package.sh runs it on the normal build tree). CPack rather than debhelper: the
# install rules stay the one list of what NOVIK installs, and the package is made from the build
# that the tests have just checked instead of from a second build in a debian/ tree of its own.
#
# Included from the top-level CMakeLists.txt, after every install rule. A package holds all three
# programs as released: a build without the window program or with a sanitizer makes none.
if(NOT NOVIK_GUI OR NOVIK_SANITIZE)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME novik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "NOVIK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion program of the ZUN tuning devices")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# Folders in the package as Debian has them, whatever the umask of the one who builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(NOVIK_DEB_MAINTAINER "NOVIK maintainers <maintainers@novik.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NOVIK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "NOVIK talks to a ZUN-9 or ZUN-48 tuning device over a serial line. It finds and
identifies the device, fetches its data (all data, the historical temperaments,
the adjustment, the current instrument, or what the device sends on its own),
saves them as a text file and loads them again, sends them back to the device,
and updates the ZUN-48's firmware and data. Every reception is also kept as a
backup.
.
The package holds the window program novik, novik-cli, which runs the same
procedures from a terminal, and zun-sim, a simulator of both devices on a
pseudo-terminal for trying everything without one.")
# Depends: worked out by dpkg-shlibdeps from the libraries the three programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# What Debian asks of every package beyond the installed files: compressed manual pages, the
# copyright file and the changelog, added in the staging folder before the package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-finish.cmake)
set(CPACK_NOVIK_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/copyright)
set(CPACK_NOVIK_METAINFO ${CMAKE_CURRENT_LIST_DIR}/invalid.novik.novik.metainfo.xml)

include(CPack)
