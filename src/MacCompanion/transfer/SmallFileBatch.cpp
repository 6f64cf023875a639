#include "MacCompanion/transfer/SmallFileBatch.hpp"

#if !defined(__linux__)

namespace tessavox::smallfiles {

// No batched open here: the reader opens each file itself.
struct BatchReader::Ring {};

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;

bool BatchReader::read(const Request*, std::size_t, long*) {
    return false;
}

}  // namespace tessavox::smallfiles

#endif
