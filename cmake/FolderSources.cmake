# The .cpp files of one folder for the system being built: platform backends
# sit beside the logic as NAME_linux.cpp / NAME_mac.cpp, and only the current
# system's are kept.
function(tessavox_folder_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER _srcs EXCLUDE REGEX "_linux\\.cpp$")
  endif()
  if(NOT APPLE)
    list(FILTER _srcs EXCLUDE REGEX "_mac\\.cpp$")
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
