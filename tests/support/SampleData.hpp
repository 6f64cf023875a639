#pragma once
// Generated file contents for tests and benchmarks.
#include <cstddef>
#include <string>

namespace tessavox::fixtures {

// Blocks of 4 KiB alternating between noise and a repeating ramp: compresses
// to about half, like recorded audio. The same seed gives the same bytes.
std::string halfRandomBytes(std::size_t n, unsigned seed);

}  // namespace tessavox::fixtures
