#include "support/SampleData.hpp"

#include <random>

namespace tessavox::fixtures {

std::string halfRandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i / 4096) % 2 == 0 ? gen() & 0xFF : i & 0x3F);
    }
    return s;
}

}  // namespace tessavox::fixtures
