# The Debian package: `cpack -G DEB` (or `ninja package`) in the build folder makes
# zantor-astrometry_<version>_<arch>.deb, installing into /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zantor-astrometry)
set(CPACK_PACKAGE_VENDOR "ZANTOR")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ZANTOR_HOMEPAGE}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local plate-solving service for the ZANTOR group's applications")
# The extended description; CPack puts the summary first and indents the lines as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZANTOR Astrometry makes the Astrometry.net plate solver (solve-field) a
service for the other applications of a ZANTOR group on the same machine.
A client sends a request through a named pipe; the service runs the
solver, relays every line it prints back at once, and records everything
in a live, colour-coded log window with filters, spoken announcements, a
bell, markers, save and clear.

The service also runs without a window (zantor-astrometry --headless), for
instance as the systemd user service zantor-astrometry.service, which can
serve the group with nobody logged in. zantor-solve is its command-line
client.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZANTOR Astrometry maintainers <astrometry@zantor.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The libraries come from what the executables really link (dpkg-shlibdeps); the solver is run,
# not linked, so it is named here. An index is needed to solve anything, but which one depends on
# the user's fields of view.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "astrometry.net")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "astrometry-data-tycho2-10-19 | astrometry-data-tycho2, qt6-speech-flite-plugin | qt6-speech-speechd-plugin")

# Installed with DESTDIR into a staging folder and CMAKE_INSTALL_PREFIX=/usr, so that the install
# rules that compute a path from the prefix (the solver's link, the user service) see /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
