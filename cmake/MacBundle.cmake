# The Mac bundle of tessavox-companion: Info.plist from packaging/macos,
# configured on every system so that the tests check here what a Mac build
# carries; on macOS the bundle itself, with its icon.
set(TESSAVOX_BUNDLE_EXECUTABLE tessavox-companion)
set(TESSAVOX_INFO_PLIST ${PROJECT_BINARY_DIR}/packaging/Info.plist)
configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in ${TESSAVOX_INFO_PLIST} @ONLY)

if(APPLE)
  set(_icns ${PROJECT_SOURCE_DIR}/packaging/icon/TessavoxCompanion.icns)
  target_sources(tessavox-companion PRIVATE ${_icns})
  set_source_files_properties(${_icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(tessavox-companion PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME ${TESSAVOX_BUNDLE_EXECUTABLE}
    # Already configured above; CMake's own pass over it finds nothing to replace.
    MACOSX_BUNDLE_INFO_PLIST ${TESSAVOX_INFO_PLIST})
  install(TARGETS tessavox-companion BUNDLE DESTINATION .)
endif()
