#pragma once
// Passes a cpio stream (odc or newc) on unchanged while following its record
// framing, so that no header reaches libarchive's cpio reader with a name
// length it would allocate for before reading: newc allows names of up to
// 4 GiB. Anything but a well-formed record of the archive's first kind where
// one must start ends the stream as broken: libarchive would instead search
// the following bytes for something header-like and take its sizes as they
// come. After the trailer the rest passes as is.
#include <cstdint>
#include <string>

#include "MacCompanion/installer/ByteCursor.hpp"

namespace tessavox {

// No path a file system can hold comes near this; it is also the largest
// name an odc header can declare.
inline constexpr std::uint64_t kCpioMaxNameSize = 0777777;

class CpioFraming final : public ByteSource {
  public:
    explicit CpioFraming(ByteCursor& input) : input_(input) {}
    ssize_t next(const void** block) noexcept override;

    [[nodiscard]] bool failed() const { return failed_; }

  private:
    enum class Header { read, end, broken };
    Header readHeader();

    ByteCursor& input_;
    // The current record's header and name, handed on before its body.
    std::string header_;
    std::size_t headerSent_ = 0;
    // Name padding, data and data padding of the current record.
    std::uint64_t bodyLeft_ = 0;
    bool afterTrailer_ = false;
    // "070707" (odc) or "07070" (newc and its checksummed twin), from the first record.
    std::string family_;
    bool failed_ = false;
};

}  // namespace tessavox
