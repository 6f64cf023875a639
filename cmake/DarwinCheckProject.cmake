# Included after project() by cmake/DarwinCheck.cmake: the build machine's
# header folders hold glibc's headers, so they never reach a Darwin command.
foreach(_lang C CXX OBJCXX)
  list(APPEND CMAKE_${_lang}_IMPLICIT_INCLUDE_DIRECTORIES /usr/include /usr/include/x86_64-linux-gnu)
endforeach()
