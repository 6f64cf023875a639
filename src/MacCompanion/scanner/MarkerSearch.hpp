#pragma once
// One-pass search of a byte buffer for the protection runtime's markers
// ("com.paceap", "PACEEden", "libpace"). Whole executables go through it, so
// it filters 16 or 32 positions at a time on each marker's first and last
// byte and confirms candidates with memcmp, instead of one memmem pass per
// marker.
#include <cstddef>

namespace tessavox::MacPluginScanner {

bool containsProtectionMarker(const unsigned char* data, std::size_t size);

}  // namespace tessavox::MacPluginScanner
