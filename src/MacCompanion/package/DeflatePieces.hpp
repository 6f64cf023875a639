#pragma once
// Raw deflate of one piece of a file, so that the pieces of a large file can
// be compressed on several threads and joined into the one deflate stream a
// ZIP entry holds (the technique of parallel gzip): every piece but the last
// is left open, its final-block flag cleared and an empty stored block
// appended, which ends it on a byte boundary. Each piece starts without the
// previous piece's window, which costs a fraction of a percent of size.
//
// One PieceCompressor per thread; not thread-safe.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

struct libdeflate_compressor;

namespace tessavox {

class PieceCompressor {
  public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    // Compresses `length` bytes into `out` (resized to the result). `last`:
    // the piece ends the entry's stream.
    void compress(const unsigned char* data, std::size_t length, bool last,
                  std::vector<unsigned char>& out);

  private:
    void leaveOpen(std::vector<unsigned char>& out, std::size_t length);

    libdeflate_compressor* compressor_;
    z_stream inflater_{};
    std::vector<unsigned char> scratch_;
};

std::uint32_t crc32Of(const void* data, std::size_t length, std::uint32_t crc = 0);
// The CRC-32 of A followed by B, from the CRC of each and B's length.
std::uint32_t crc32Joined(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

}  // namespace tessavox
