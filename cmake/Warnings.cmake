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
