# Installation and the Debian package.
#
# `cmake --install` puts the program in bin/, the updater's network module in
# <libdir>/vatuno/, and beside them the desktop entry, the icons in the hicolor
# theme, the AppStream metainfo, the man page and, in doc/<package>/, the
# copyright file and the changelog. Names and texts come from config/app.json,
# the one place for configured values. scripts/package makes the .deb with
# CPack (cmake/deb_staging.cmake finishes the staged files).
include(GNUInstallDirs)

file(READ ${CMAKE_SOURCE_DIR}/config/app.json vatuno_app_json)
string(JSON VATUNO_PRODUCT_NAME GET ${vatuno_app_json} productName)
string(JSON VATUNO_IDENTIFIER GET ${vatuno_app_json} identifier)
string(JSON VATUNO_VERSION GET ${vatuno_app_json} version)
string(JSON VATUNO_PLATFORM_HOST GET ${vatuno_app_json} platformHost)
string(JSON VATUNO_MAKER_DOMAIN GET ${vatuno_app_json} makerDomain)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/app.json)

set(VATUNO_PROGRAM vatuno)
string(TOLOWER ${VATUNO_PRODUCT_NAME} VATUNO_PACKAGE_NAME)
set(VATUNO_SUMMARY "Desktop client of the ${VATUNO_PRODUCT_NAME} school platform")
# The maker: the first label of its domain ("kelbrimar.com" -> "Kelbrimar").
string(REGEX REPLACE "\\..*$" "" maker ${VATUNO_MAKER_DOMAIN})
string(SUBSTRING ${maker} 0 1 first)
string(SUBSTRING ${maker} 1 -1 rest)
string(TOUPPER ${first} first)
set(VATUNO_DEVELOPER "${first}${rest}")
set(VATUNO_PACKAGE_MAINTAINER "${VATUNO_DEVELOPER} <packages@${VATUNO_MAKER_DOMAIN}>"
    CACHE STRING "Maintainer field of the Debian package")

# The release date in the metainfo: SOURCE_DATE_EPOCH when a packager sets it,
# else the date of the last commit, so that rebuilding a tree gives the same
# files.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP VATUNO_RELEASE_DATE "%Y-%m-%d" UTC)
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE VATUNO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_failed)
  if(git_failed OR NOT VATUNO_RELEASE_DATE)
    string(TIMESTAMP VATUNO_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
endif()

set(VATUNO_DATA_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop.in
               ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
               ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${VATUNO_DATA_OUT}/copyright @ONLY)

# The man page names the module's path in the package.
cmake_path(ABSOLUTE_PATH VATUNO_IO_MODULE_FROM_PROGRAM BASE_DIRECTORY /usr/${CMAKE_INSTALL_BINDIR}
           NORMALIZE OUTPUT_VARIABLE VATUNO_IO_MODULE_PATH)
string(TOUPPER ${VATUNO_PROGRAM} VATUNO_PROGRAM_UPPER)
string(SUBSTRING ${VATUNO_SUMMARY} 0 1 first)
string(SUBSTRING ${VATUNO_SUMMARY} 1 -1 rest)
string(TOLOWER ${first} first)
set(VATUNO_SUMMARY_LOWER "${first}${rest}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/program.1.in ${VATUNO_DATA_OUT}/${VATUNO_PROGRAM}.1
               @ONLY)
# Debian's documentation is compressed with gzip -9n: the best ratio, and no
# name or time stamp, so that rebuilding gives the same bytes.
find_program(VATUNO_GZIP gzip REQUIRED)
foreach(pair "${VATUNO_DATA_OUT}/${VATUNO_PROGRAM}.1" "${CMAKE_SOURCE_DIR}/packaging/changelog")
  cmake_path(GET pair FILENAME name)
  execute_process(COMMAND ${VATUNO_GZIP} -9n -c ${pair}
                  OUTPUT_FILE ${VATUNO_DATA_OUT}/${name}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${pair} failed")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/program.1.in)

install(TARGETS vatuno RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The updater's network module, at the path the program derives from its own
# folder (src/services/updater/CMakeLists.txt).
install(TARGETS vatuno_updater_io LIBRARY DESTINATION ${VATUNO_IO_MODULE_DIR})
install(FILES ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VATUNO_DATA_OUT}/${VATUNO_PROGRAM}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A native package's changelog is doc/<package>/changelog.gz.
install(FILES ${VATUNO_DATA_OUT}/copyright ${VATUNO_DATA_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VATUNO_PACKAGE_NAME})
# The bundle's PNG icons (icons/), by size; "@2x" is the doubled-scale form.
set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/icons/32x32.png DESTINATION ${icon_dir}/32x32/apps
        RENAME ${VATUNO_IDENTIFIER}.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128.png DESTINATION ${icon_dir}/128x128/apps
        RENAME ${VATUNO_IDENTIFIER}.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png DESTINATION ${icon_dir}/128x128@2/apps
        RENAME ${VATUNO_IDENTIFIER}.png)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png DESTINATION ${icon_dir}/256x256/apps
        RENAME ${VATUNO_IDENTIFIER}.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VATUNO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VATUNO_VERSION})
set(CPACK_PACKAGE_VENDOR ${VATUNO_DEVELOPER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VATUNO_SUMMARY})
set(CPACK_PACKAGE_CONTACT ${VATUNO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${VATUNO_PLATFORM_HOST}/)
# Below the summary line; lines of at most 80 columns, as Debian's policy asks.
set(CPACK_PACKAGE_DESCRIPTION "The desktop client of ${VATUNO_PRODUCT_NAME}: one window around an embedded web view
that shows the school platform's pages.

It opens on a connection screen, remembers the user's school in a settings
file, shows the school's pages from ${VATUNO_PLATFORM_HOST} and updates
itself from a signed release feed.")
# Stripping and the dependencies are cmake/deb_staging.cmake's, on the staged
# files: CPack's own would call ldconfig from postinst and postrm for the
# private module, which ld.so never looks for.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_staging.cmake)
include(CPack)
