# The Debian package "tessarium": the program tessaro, the commissioning tool
# tessaro-net, the device simulator tessaro-sim, the data sheet tool
# tessaro-eds, their manual pages, bash completion for tessaro-net and
# tessaro-sim, the example data sheets, the desktop entry, the icon, the
# licence as the package's copyright file and a changelog in Debian's format.
# Built from the build folder with `cpack -G DEB`; the run-time dependencies
# (the Qt 6 libraries among them) are found by dpkg-shlibdeps from the
# installed programs.  The version is the project's (CMakeLists.txt); the
# package adds the Debian revision below.
set(TESSARO_DEBIAN_REVISION 1)
set(TESSARO_MAINTAINER "The Tessarium developers <tessarium@example.org>")
set(tessaro_doc_dir share/doc/tessarium)
set(tessaro_pkg_dir "${CMAKE_BINARY_DIR}/package")

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${tessaro_doc_dir} RENAME copyright)

# Manual pages: the roff sources in man/ with the version filled in,
# compressed as Debian wants them (gzip -n: no name or time stamp inside, so
# the same sources give the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(tessaro_compressed "")
foreach(page tessaro tessaro-net tessaro-sim tessaro-eds)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${tessaro_pkg_dir}/man/${page}.1 @ONLY)
  list(APPEND tessaro_man_pages ${tessaro_pkg_dir}/man/${page}.1.gz)
endforeach()

# The changelog: one entry for this version, dated by the last commit (so a
# rebuild of the same commit gives the same file).
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC git log -1 --format=%cd --date=format-local:%a,\ %d\ %b\ %Y\ %H:%M:%S\ +0000
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE tessaro_change_date OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_rc ERROR_QUIET)
if(NOT date_rc EQUAL 0 OR tessaro_change_date STREQUAL "")
  string(TIMESTAMP tessaro_change_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(TESSARO_PACKAGE_VERSION "${PROJECT_VERSION}-${TESSARO_DEBIAN_REVISION}")
file(CONFIGURE OUTPUT ${tessaro_pkg_dir}/changelog.Debian
     CONTENT "tessarium (${TESSARO_PACKAGE_VERSION}) unstable; urgency=medium

  * Tessarium ${PROJECT_VERSION}: the program tessaro, the commissioning tool
    tessaro-net, the device simulator tessaro-sim and the data sheet tool
    tessaro-eds, with manual pages, bash completion and example data sheets.

 -- ${TESSARO_MAINTAINER}  ${tessaro_change_date}
")

set(tessaro_gz_outputs "")
foreach(file IN LISTS tessaro_man_pages ITEMS ${tessaro_pkg_dir}/changelog.Debian.gz)
  string(REGEX REPLACE "\\.gz$" "" plain "${file}")
  add_custom_command(OUTPUT ${file}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${plain} > ${file}
    DEPENDS ${plain}
    COMMENT "Compressing ${plain}")
  list(APPEND tessaro_gz_outputs ${file})
endforeach()
add_custom_target(package_files ALL DEPENDS ${tessaro_gz_outputs})

install(FILES ${tessaro_man_pages} DESTINATION share/man/man1)
install(FILES ${tessaro_pkg_dir}/changelog.Debian.gz DESTINATION ${tessaro_doc_dir})
# One completion script for both programs, under each name, where
# bash-completion looks for a command's completion when it is first used.
foreach(program tessaro-net tessaro-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/tessaro.bash DESTINATION share/bash-completion/completions
          RENAME ${program})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/tessaro-demo.eds ${PROJECT_SOURCE_DIR}/examples/tessaro-io.eds
        DESTINATION share/tessarium/examples)
# What lintian is told to leave alone, with the reasons, in the file itself.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/tessarium.lintian-overrides
        DESTINATION share/lintian/overrides RENAME tessarium)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessarium")
set(CPACK_PACKAGE_VENDOR "The Tessarium developers")
set(CPACK_PACKAGE_CONTACT "${TESSARO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TESSARO_DEBIAN_REVISION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CANopen commissioning tool: EDS browser and SDO parameter access")
# Lines of at most 80 characters, as Debian's policy asks.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessarium (Tessaro) opens the electronic data sheet (EDS) of a CANopen\n"
    "device, shows its object dictionary and writes and reads single parameters\n"
    "of a node by SDO, directly on a SocketCAN interface or through a CiA 309-3\n"
    "gateway over TCP.\n"
    ".\n"
    "With the commissioning tool tessaro-net (scan, NMT, SDO, bus monitor,\n"
    "DCF save/apply/diff, layer setting services), the device simulator\n"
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
