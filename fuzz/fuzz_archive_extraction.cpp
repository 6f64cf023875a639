// Downloads are hostile: whatever the bytes, the zip and package readers must
// not crash, and must write nothing beside their destination. The first byte
// picks the reader: the zip reader, the package reader, or a package payload
// (cpio or pbzx) streamed from memory in blocks whose size the second byte
// picks, so block edges fall everywhere.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzWorkFolder.hpp"
#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "MacCompanion/installer/ByteCursor.hpp"
#include "MacCompanion/installer/PackagePayload.hpp"
#include "MacCompanion/installer/SafeArchiveWriter.hpp"
#include "MacCompanion/installer/UnpackError.hpp"

namespace {

namespace fs = std::filesystem;
using fuzzing::workFolder;
using fuzzing::writeInput;
constexpr char kTarget[] = "fuzz_archive_extraction";

// Small, so a bomb ends quickly and the disk stays clean.
constexpr tessavox::ExtractionLimits kLimits{8ULL << 20, 2000};

class MemorySource final : public tessavox::ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size, std::size_t block)
        : data_(data), size_(size), block_(block) {}
    ssize_t next(const void** block) noexcept override {
        const std::size_t n = std::min(block_, size_ - offset_);
        *block = data_ + offset_;
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t block_;
    std::size_t offset_ = 0;
};

void extract(const std::uint8_t* data, std::size_t size, const fs::path& input,
             const fs::path& output) {
    tessavox::ExtractionBudget budget("fuzz input", kLimits);
    switch (data[0] % 3) {
        case 0:
            fs::create_directory(output);
            if (writeInput(input, data + 1, size - 1)) {
                tessavox::extractZipArchive(input, output, budget);
            }
            break;
        case 1:
            if (writeInput(input, data + 1, size - 1)) {
                (void)tessavox::expandInstallerPackage(input, output, budget);
            }
            break;
        default: {
            if (size < 2) {
                return;
            }
            fs::create_directory(output);
            auto writer = tessavox::SafeArchiveWriter::open(output, budget);
            MemorySource source(data + 2, size - 2, std::size_t{data[1]} * 61 + 1);
            if (writer) {
                (void)tessavox::expandPayload(source, *writer);
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const fs::path input = workFolder(kTarget) / "input";
    const fs::path output = workFolder(kTarget) / "output";
    try {
        extract(data, size, input, output);
    } catch (const tessavox::UnpackError&) {
        // The budget stopped a bomb: the expected answer.
    }
    for (const auto& entry : fs::directory_iterator(workFolder(kTarget))) {
        if (entry.path() != input && entry.path() != output) {
            __builtin_trap();  // written outside the destination
        }
    }
    // Removed after every input: libFuzzer may leave through _Exit, which
    // skips static destructors.
    fs::remove_all(output);
    fs::remove(input);
    return 0;
}
