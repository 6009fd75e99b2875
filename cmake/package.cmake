# Installation and the Debian package.
#
# `cmake --install` puts the program in bin/, the updater's network module in
# <libdir>/vatuno/, and beside them the desktop entry,
# the icons in the hicolor theme and the AppStream metainfo, all named after
# the application's identifier. The names and texts come from config/app.json,
# the one place for configured values. scripts/package makes the .deb with
# CPack; its dependencies come from dpkg-shlibdeps.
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

install(TARGETS vatuno RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The updater's network module, at the path the program derives from its own
# folder (src/services/updater/CMakeLists.txt).
install(TARGETS vatuno_updater_io LIBRARY DESTINATION ${VATUNO_IO_MODULE_DIR})
install(FILES ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VATUNO_DATA_OUT}/${VATUNO_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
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
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${VATUNO_PLATFORM_HOST}/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop client of ${VATUNO_PRODUCT_NAME}: one window around an embedded web view that shows the school platform's pages, with a signed self-update.")
include(CPack)
