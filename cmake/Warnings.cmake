# Compiler warnings and hardening shared by every target of the project.
add_library(tessavox_options INTERFACE)
target_compile_options(tessavox_options INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  -fstack-protector-strong)
if(TESSAVOX_WERROR)
  target_compile_options(tessavox_options INTERFACE -Werror)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT TESSAVOX_SANITIZE)
  target_compile_definitions(tessavox_options INTERFACE _FORTIFY_SOURCE=2)
endif()
if(TESSAVOX_SANITIZE)
  target_compile_options(tessavox_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tessavox_options INTERFACE -fsanitize=address,undefined)
endif()
# A unity build includes each source file into a generated one, and GCC then
# takes it for a header and warns of every class that uses a type of the
# file's own anonymous namespace; in a source file that is no fault.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tessavox_options INTERFACE -Wno-subobject-linkage)
endif()
