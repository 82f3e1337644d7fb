# The Debian package: everything cmake --install puts below the prefix, in
# /usr, with the library dependencies dpkg-shlibdeps finds in the programs
# and modules. scripts/package builds and checks it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quarvel developers <quarvel@example.org>")
# The programs run on a virtual PC of their own: the emulators' section.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The installer's start screen asks the desktop's file chooser: the portal,
# or where none runs zenity or kdialog.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal | zenity | kdialog")
# quarvel-flicheck runs ffmpeg's command line to compare the pictures.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphical DOS game installer and FLI animation player")
# CPack puts the summary before it as the first line and turns the empty line
# into the control file's paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The installation and intro package of the DOS game Quarvel, brought to
today's Linux machines: the graphical installer quarvel-install and the FLI
animation player quarvel-fli keep their original logic and run on a small
virtual PC (DOS, BIOS, drivers, VGA, timer, FM sound chip), in an SDL2
window with music or headless for automation.

The package holds a demo medium made by the project's own code (logo,
placeholder game files, eleven intro animations and two songs) and the
tools quarvel-flicheck, quarvel-tsm2png, quarvel-mkfli and quarvel-mksong.")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/drop-ldconfig.cmake)
include(CPack)
