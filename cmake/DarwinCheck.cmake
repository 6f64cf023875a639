# A macOS target on Linux, for compiling only (scripts/darwin-check): clang
# with the macOS SDK's C headers and the libc++ that zig carries, so that what
# Darwin's C library lacks fails here. Nothing is linked: there is no Mac
# linker, no libSystem and no framework.
#
#   -DCMAKE_TOOLCHAIN_FILE=cmake/DarwinCheck.cmake -DTESSAVOX_ZIG_LIB=<zig>/lib
#
# Third-party headers are the build machine's own (found as on Linux); the
# architecture is arm64, and the check swaps the target for x86_64 per unit.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 23.0)  # Darwin 23 is macOS 14, the deployment target

# try_compile and every later step read the cache, not this file's variables.
set(TESSAVOX_ZIG_LIB "" CACHE PATH "zig's lib folder (libc/include, libcxx/include)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSAVOX_ZIG_LIB)
if(NOT IS_DIRECTORY "${TESSAVOX_ZIG_LIB}/libc/include/any-macos-any")
  message(FATAL_ERROR "TESSAVOX_ZIG_LIB (${TESSAVOX_ZIG_LIB}) holds no macOS headers; scripts/setup installs zig")
endif()

find_program(CMAKE_C_COMPILER NAMES clang-19 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-19 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET arm64-apple-macos14.0)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos14.0)
set(CMAKE_OBJCXX_COMPILER_TARGET arm64-apple-macos14.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)  # in the target triple
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)              # no SDK: the folders below
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

# Compiler detection and feature checks compile, never link; the linker's
# companions are never run.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_INSTALL_NAME_TOOL /bin/false CACHE FILEPATH "")

# The third-party headers, and only they: /usr/include also holds glibc's, which
# must never stand in for the SDK's. Each library's headers are linked into a
# folder of their own, which sits where Homebrew's /opt/homebrew/include would.
set(TESSAVOX_DARWIN_THIRD_PARTY "${CMAKE_BINARY_DIR}/darwin-third-party" CACHE PATH
    "Links to the third-party headers for the Darwin compile")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSAVOX_DARWIN_THIRD_PARTY)
set(_stage "${TESSAVOX_DARWIN_THIRD_PARTY}")
if(NOT EXISTS "${_stage}/.complete")
  file(MAKE_DIRECTORY "${_stage}/openssl")
  foreach(_name unicode nlohmann plist archive.h archive_entry.h zlib.h zconf.h libdeflate.h
                gtest gmock benchmark)
    if(NOT EXISTS "/usr/include/${_name}")
      message(FATAL_ERROR "/usr/include/${_name} is missing: scripts/setup installs it")
    endif()
    file(CREATE_LINK "/usr/include/${_name}" "${_stage}/${_name}" SYMBOLIC)
  endforeach()
  # dns_sd.h: Avahi's compatible header stands in for the system's.
  file(CREATE_LINK /usr/include/avahi-compat-libdns_sd/dns_sd.h "${_stage}/dns_sd.h" SYMBOLIC)
  # OpenSSL splits its headers between the common and the architecture folder.
  file(GLOB _openssl /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h)
  foreach(_header IN LISTS _openssl)
    get_filename_component(_leaf "${_header}" NAME)
    file(CREATE_LINK "${_header}" "${_stage}/openssl/${_leaf}" SYMBOLIC)
  endforeach()
  file(TOUCH "${_stage}/.complete")
endif()

# The order of Apple's driver: libc++, the package manager's folder, the
# compiler's own headers, then the SDK's C library; nothing of the build
# machine's.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-resource-dir
                OUTPUT_VARIABLE _resource OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(_zig "${TESSAVOX_ZIG_LIB}")
set(_c_headers "-nostdinc -isystem ${_stage} -isystem ${_resource}/include \
-isystem ${_zig}/libc/include/any-macos-any")
# zig builds libc++ with these in place of a __config_site; the availability
# annotations stay on so that a call newer than macOS 14 is reported.
set(_libcxx "-nostdinc++ -isystem ${_zig}/libcxx/include -isystem ${_zig}/libcxxabi/include \
-D_LIBCPP_ABI_VERSION=1 -D_LIBCPP_ABI_NAMESPACE=__1 -D_LIBCPP_PSTL_BACKEND_SERIAL \
-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_NONE")
set(CMAKE_C_FLAGS_INIT "${_c_headers}")
set(CMAKE_CXX_FLAGS_INIT "${_libcxx} ${_c_headers}")
set(CMAKE_OBJCXX_FLAGS_INIT "${_libcxx} ${_c_headers}")

# The packages name /usr/include as their folder; it is dropped from every
# command like a compiler's own folder (the links above stand in for it).
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/DarwinCheckProject.cmake")

# The Linux packages' headers and CMake files; never their libraries' code.
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
list(APPEND CMAKE_SYSTEM_PREFIX_PATH /usr)
# Qt's tools (moc, rcc, the QML generators) run here.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
