#include "MacCompanion/package/DeflatePieces.hpp"

#include <libdeflate.h>

#include <new>
#include <stdexcept>

namespace tessavox {
namespace {

constexpr std::size_t kScratchSize = 64 * 1024;
// Room for the empty stored block that closes an open piece.
constexpr std::size_t kSyncMarkerRoom = 5;

}  // namespace

PieceCompressor::PieceCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(level)), scratch_(kScratchSize) {
    if (compressor_ == nullptr) {
        throw std::bad_alloc();
    }
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) {
        libdeflate_free_compressor(compressor_);
        throw std::bad_alloc();
    }
}

PieceCompressor::~PieceCompressor() {
    inflateEnd(&inflater_);
    libdeflate_free_compressor(compressor_);
}

void PieceCompressor::compress(const unsigned char* data, std::size_t length, bool last,
                               std::vector<unsigned char>& out) {
    out.resize(libdeflate_deflate_compress_bound(compressor_, length) + kSyncMarkerRoom);
    const std::size_t n =
        libdeflate_deflate_compress(compressor_, data, length, out.data(), out.size());
    if (n == 0) {
        throw std::logic_error("deflate output exceeded its bound");
    }
    if (last) {
        out.resize(n);
        return;
    }
    leaveOpen(out, n);
}

// libdeflate always ends its output with a final block. The block headers are
// found by inflating the piece block by block (zlib stops at each boundary
// with Z_BLOCK and tells how many bits of the last byte are unused); the last
// block's flag is cleared and an empty stored block (header 000, padding,
// 00 00 FF FF) continues the stream on a byte boundary.
void PieceCompressor::leaveOpen(std::vector<unsigned char>& out, std::size_t length) {
    inflateReset(&inflater_);
    inflater_.next_in = out.data();
    inflater_.avail_in = static_cast<uInt>(length);
    std::size_t headerByte = 0;
    int headerBit = 0;
    int unusedBits = 0;
    for (;;) {
        inflater_.next_out = scratch_.data();
        inflater_.avail_out = static_cast<uInt>(scratch_.size());
        const int status = inflate(&inflater_, Z_BLOCK);
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw std::logic_error("deflate output did not inflate");
        }
        const bool atBoundary = (inflater_.data_type & 128) != 0;
        if (atBoundary) {
            unusedBits = inflater_.data_type & 7;
            if ((inflater_.data_type & 64) != 0) {
                break;  // the block that just ended was the final one
            }
            const auto consumed = static_cast<std::size_t>(inflater_.next_in - out.data());
            headerByte = unusedBits != 0 ? consumed - 1 : consumed;
            headerBit = unusedBits != 0 ? 8 - unusedBits : 0;
        } else if (status == Z_BUF_ERROR && inflater_.avail_in == 0) {
            throw std::logic_error("deflate output ended inside a block");
        }
    }
    std::size_t end = static_cast<std::size_t>(inflater_.next_in - out.data());
    out[headerByte] = static_cast<unsigned char>(out[headerByte] & ~(1u << headerBit));
    if (unusedBits != 0) {
        out[end - 1] = static_cast<unsigned char>(out[end - 1] & (0xFFu >> unusedBits));
    }
    if (unusedBits < 3) {
        out[end++] = 0;  // the stored block's header does not fit into the last byte
    }
    for (const unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) {
        out[end++] = b;
    }
    out.resize(end);
}

std::uint32_t crc32Of(const void* data, std::size_t length, std::uint32_t crc) {
    return libdeflate_crc32(crc, data, length);
}

// crc32_combine64 is declared only where large-file macros are set (not on
// macOS); z_off_t is 64 bits on every system we build for.
static_assert(sizeof(z_off_t) >= 8, "crc32_combine needs a 64-bit z_off_t here");

std::uint32_t crc32Joined(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    return static_cast<std::uint32_t>(
        crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

}  // namespace tessavox
