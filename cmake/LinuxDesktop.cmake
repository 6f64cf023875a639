# Linux desktop integration: `cmake --install` puts the program, its desktop
# entry, its icons and its AppStream metainfo where desktops look for them.
# The file names are the application's id (its bundle identifier on macOS).
include(GNUInstallDirs)
set(_app_id app.tessavox.companion)
# Software centres show it, and AppStream's validator asks for one: the domain
# the application id is named after.
set(TESSAVOX_HOMEPAGE_URL "https://tessavox.app/" CACHE STRING "The project's home page, named in the AppStream metainfo")
install(TARGETS tessavox-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${_app_id}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${_app_id}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icon/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
