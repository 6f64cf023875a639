# Every dependency is installed by scripts/setup; none is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU 70 REQUIRED COMPONENTS uc i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# zip, xar and cpio reading; never "all formats".
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive>=3.6)
# The package export's deflate (libdeflate, several times zlib's speed) and
# zlib's block-by-block inflate and CRC joining for its pieces.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(ZLIB REQUIRED)
# DNS-SD on Linux goes through the system avahi-daemon; macOS has dns_sd in libSystem.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
endif()
if(TESSAVOX_BUILD_TESTS)
  if(TESSAVOX_GTEST_SOURCE_DIR)
    # A prebuilt GoogleTest links the standard library it was built with; from
    # source it matches ours (libc++ in the libcxx preset).
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TESSAVOX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its headers are not ours to keep free of warnings.
    foreach(_gtest_target gtest gtest_main)
      get_target_property(_dirs ${_gtest_target} INTERFACE_INCLUDE_DIRECTORIES)
      set_target_properties(${_gtest_target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_dirs}")
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
if(TESSAVOX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Qt: QtCore for the observable objects, Qt Quick for the window. Found here so
# every folder (tests, benchmarks) sees the same imported targets.
if(TESSAVOX_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2)
  # D-Bus carries the Linux services (sleep inhibition, file manager, portal);
  # a Mac bundle should not carry QtDBus and libdbus for nothing.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(Qt6 REQUIRED COMPONENTS DBus)
  endif()
  if(TESSAVOX_BUILD_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
  endif()
endif()
