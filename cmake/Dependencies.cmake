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
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TESSAVOX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
