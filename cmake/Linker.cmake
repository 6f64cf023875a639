# Links with the fastest linker present (mold, then lld) instead of the
# system's default: a debug build links a dozen large test programs, and with
# the sanitizers on the default linker is a visible share of the build.
# TESSAVOX_LINKER=default keeps the compiler's own choice.
set(TESSAVOX_LINKER "auto" CACHE STRING "Linker: auto (mold, then lld), mold, lld or default")
if(NOT APPLE AND NOT TESSAVOX_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  if(TESSAVOX_LINKER STREQUAL "auto")
    set(_candidates mold lld)
  else()
    set(_candidates ${TESSAVOX_LINKER})
  endif()
  foreach(_ld IN LISTS _candidates)
    check_linker_flag(CXX "-fuse-ld=${_ld}" TESSAVOX_LINKER_${_ld}_WORKS)
    if(TESSAVOX_LINKER_${_ld}_WORKS)
      add_link_options("-fuse-ld=${_ld}")
      message(STATUS "Linking with ${_ld}")
      break()
    endif()
  endforeach()
  if(NOT TESSAVOX_LINKER STREQUAL "auto" AND NOT TESSAVOX_LINKER_${TESSAVOX_LINKER}_WORKS)
    message(FATAL_ERROR "TESSAVOX_LINKER=${TESSAVOX_LINKER}: the compiler cannot link with it.")
  endif()
endif()
