#include "MacCompanion/installer/ArchiveExtraction.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "MacCompanion/installer/ArchiveReading.hpp"
#include "MacCompanion/installer/ByteCursor.hpp"
#include "MacCompanion/installer/EntryPath.hpp"
#include "MacCompanion/installer/PackagePayload.hpp"
#include "MacCompanion/installer/SafeArchiveWriter.hpp"
#include "MacCompanion/installer/ZipDirectory.hpp"

namespace tessavox {

namespace {

// Large reads: packages and zips are read sequentially, and the read size
// is what keeps extraction near the speed of a plain copy.
constexpr std::size_t kReadBlockSize = 1 << 20;

enum class ZipReader { seekable, streaming };

ArchiveReader openZip(const std::filesystem::path& archive, ZipReader kind) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return nullptr;
    }
    if (kind == ZipReader::seekable) {
        archive_read_support_format_zip_seekable(reader.get());
    } else {
        archive_read_support_format_zip_streamable(reader.get());
    }
    if (archive_read_open_filename(reader.get(), archive.c_str(), kReadBlockSize) != ARCHIVE_OK) {
        return nullptr;
    }
    return reader;
}

// A component's Payload and Scripts archives become folders of their
// contents, at the root of a flat package or one level down in a product
// archive; deeper entries of those names are ordinary files.
bool isExpandedMember(const EntryComponents& components, archive_entry* entry) {
    return components.size() <= 2 && archive_entry_filetype(entry) == AE_IFREG &&
           archive_entry_hardlink(entry) == nullptr &&
           (components.back() == "Payload" || components.back() == "Scripts");
}

}  // namespace

ZipExtraction extractZipArchive(const std::filesystem::path& archive,
                                const std::filesystem::path& destination, ExtractionBudget& budget) {
    if (const auto declared = zipDeclaredEntryCount(archive); declared && !budget.fits(*declared, 0)) {
        budget.fail();
    }
    const Utf8EntryNames names;
    auto writer = SafeArchiveWriter::open(destination, budget);
    if (!writer) {
        return ZipExtraction::damaged;
    }
    // The central directory has the modes that make links links. Without
    // one (a download cut short) the local headers still give the files
    // stored before the cut.
    ArchiveReader reader = openZip(archive, ZipReader::seekable);
    if (!reader) {
        reader = openZip(archive, ZipReader::streaming);
    }
    if (!reader) {
        return ZipExtraction::damaged;
    }
    // An entry left out for damaged data makes the download damaged too, though
    // everything else in it was kept.
    return extractEntries(reader.get(), *writer) == EntriesResult::complete ? ZipExtraction::complete
                                                                            : ZipExtraction::damaged;
}

bool expandInstallerPackage(const std::filesystem::path& package,
                            const std::filesystem::path& destination, ExtractionBudget& budget) {
    const Utf8EntryNames names;
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        return false;
    }
    archive_read_support_format_xar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), kReadBlockSize) != ARCHIVE_OK) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::create_directory(destination, error) || error) {
        return false;
    }
    auto writer = SafeArchiveWriter::open(destination, budget);
    if (!writer) {
        return false;
    }
    archive_entry* entry = nullptr;
    for (;;) {
        switch (nextEntry(reader.get(), &entry)) {
            case HeaderResult::end:
                return true;
            case HeaderResult::fatal:
                return false;
            case HeaderResult::entry:
                break;
        }
        const char* name = archive_entry_pathname(entry);
        const auto components = name != nullptr ? entryComponents(name) : std::nullopt;
        if (!components || !isExpandedMember(*components, entry)) {
            if (writer->write(reader.get(), entry) == SafeArchiveWriter::Outcome::fatal) {
                return false;
            }
            continue;
        }
        auto folder = writer->subfolder(*components);
        ArchiveEntrySource source(reader.get());
        const bool readable = folder && expandPayload(source, *folder) == PayloadResult::expanded;
        // The installer scripts are never used; only a payload counts.
        if (!readable && components->back() == "Payload") {
            return false;
        }
    }
}

}  // namespace tessavox
