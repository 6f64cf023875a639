#pragma once
// What the test process holds right now, to show that an operation leaves no
// thread or descriptor behind. One implementation per system
// (ProcessResources_linux.cpp / _mac.cpp).

#include <cstddef>

namespace tessavox::fixtures {

std::size_t threadCount();
std::size_t openDescriptorCount();
// Bytes of memory the process holds resident now.
std::size_t residentBytes();

}  // namespace tessavox::fixtures
