# Installing the program and packing it: on Linux, install rules (the program, its desktop entry
# and icon, a man page, the copyright and changelog) and CPack's Debian package; on Windows, the
# program's resources (icon, application manifest, version record).
# Included after the kelva-zozure target exists.

# The version as Windows and Debian write it: "1.0.0" -> "1,0,0,0" and "1.0.0.0".
string(REPLACE "." ";" zozure_version_parts "${ZOZURE_VERSION_NUMBER}")
list(LENGTH zozure_version_parts zozure_version_count)
while(zozure_version_count LESS 4)
  list(APPEND zozure_version_parts 0)
  list(LENGTH zozure_version_parts zozure_version_count)
endwhile()
list(JOIN zozure_version_parts "," ZOZURE_VERSION_COMMAS)
list(JOIN zozure_version_parts "." ZOZURE_VERSION_QUAD)

if(WIN32)
  set(ZOZURE_ICON "${CMAKE_SOURCE_DIR}/packaging/windows/kelva-zozure.ico")
  set(ZOZURE_MANIFEST "${CMAKE_BINARY_DIR}/generated/kelva-zozure.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/kelva-zozure.manifest.in" "${ZOZURE_MANIFEST}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/kelva-zozure.rc.in"
                 "${CMAKE_BINARY_DIR}/generated/kelva-zozure.rc" @ONLY)
  enable_language(RC)
  target_sources(kelva-zozure PRIVATE "${CMAKE_BINARY_DIR}/generated/kelva-zozure.rc")
  set_source_files_properties("${CMAKE_BINARY_DIR}/generated/kelva-zozure.rc" PROPERTIES
    OBJECT_DEPENDS "${ZOZURE_ICON};${ZOZURE_MANIFEST}")
  return()
endif()

include(GNUInstallDirs)
set(zozure_pkg "${CMAKE_BINARY_DIR}/package")

# The changelog's date: the commit's, so that a build of the same revision packs the same bytes.
execute_process(COMMAND git log -1 --format=%cD
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE ZOZURE_CHANGELOG_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE date_rc)
if(NOT date_rc EQUAL 0 OR ZOZURE_CHANGELOG_DATE STREQUAL "")
  set(ZOZURE_CHANGELOG_DATE "Thu, 01 Jan 2026 00:00:00 +0000")
endif()
configure_file("${CMAKE_SOURCE_DIR}/packaging/kelva-zozure.1.in" "${zozure_pkg}/kelva-zozure.1" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${zozure_pkg}/changelog" @ONLY)

# Debian wants man pages and changelogs compressed, without a time stamp in the gzip header.
find_program(GZIP_TOOL gzip REQUIRED)
foreach(name kelva-zozure.1 changelog)
  add_custom_command(OUTPUT "${zozure_pkg}/${name}.gz"
    COMMAND "${GZIP_TOOL}" -9nkf "${zozure_pkg}/${name}"
    DEPENDS "${zozure_pkg}/${name}" VERBATIM)
endforeach()
add_custom_target(package_files ALL DEPENDS "${zozure_pkg}/kelva-zozure.1.gz" "${zozure_pkg}/changelog.gz")

install(TARGETS kelva-zozure RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/kelva-zozure.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/web/logo.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME kelva-zozure.svg)
install(FILES "${zozure_pkg}/kelva-zozure.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${zozure_pkg}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kelva-zozure")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kelva-zozure")
set(CPACK_PACKAGE_VERSION "${ZOZURE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelva")
set(CPACK_PACKAGE_CONTACT "Kelva support <support@kelva.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# With SOURCE_DATE_EPOCH set (scripts/package sets the commit's date), CPack writes it as every time
# stamp of the package. The modes of the folders it makes, and of the package's members, follow the
# packer's umask: scripts/package sets 022.
set(CPACK_DEBIAN_FILE_NAME "kelva-zozure_${ZOZURE_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelva.example/")
# The libraries the program links, as the package system computes them from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening the page in the default browser when there is no window; running the PAC script that a
# desktop's proxy settings name (loaded by name when a script runs, so shlibdeps cannot see it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libduktape207")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network test for the Kelva learning service")
# The long description; CPack puts the summary above it and indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelva Zozure tells a school whether its network lets the Kelva
online learning service work, and if not, what blocks it (a DNS filter, a
TLS-inspecting proxy, a block page, SNI or IP blocking, a cut WebSocket, a
slow link or a wrong clock) and what to ask the network's administrator.
It shows the result on a local page in its own window or the browser, and
packs every pass into a support link and a QR code. It can also read such
a link back and show the report it holds.")
include(CPack)
