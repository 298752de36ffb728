# The Debian package "tessarium": the program tessaro, the device simulator
# tessaro-sim, the data sheet tool tessaro-eds, the desktop entry, the icon and
# the licence as the package's copyright file.  Built from the build folder
# with `cpack -G DEB`; the run-time dependencies (the Qt 6 libraries among
# them) are found by dpkg-shlibdeps from the installed programs.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/tessarium RENAME copyright)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessarium")
set(CPACK_PACKAGE_VENDOR "The Tessarium developers")
set(CPACK_PACKAGE_CONTACT "The Tessarium developers <tessarium@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CANopen commissioning tool: EDS browser and SDO parameter access")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessarium (Tessaro) opens the electronic data sheet (EDS) of a CANopen device, shows its\n"
    "object dictionary and writes and reads single parameters of a node by SDO, directly on a\n"
    "SocketCAN interface or through a CiA 309-3 gateway over TCP.  With the device simulator\n"
    "tessaro-sim and the data sheet tool tessaro-eds.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessarium.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window system plug-ins are loaded at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
