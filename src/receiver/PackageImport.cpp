#include "receiver/PackageImport.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "SharedTransfer/PathRules.hpp"
#include "receiver/EntryPlacement.hpp"
#include "receiver/ReceiverText.hpp"
#include "receiver/ReferenceReceiver.hpp"
#include "receiver/SafeTreeWriter.hpp"
#include "receiver/StagedBundles.hpp"
#include "receiver/UniqueFd.hpp"

namespace tessavox {

namespace TP = TessavoxTransferProtocol;
using Kind = PackageImportError::Kind;

namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kPluginsPrefix = "Plugins/";
constexpr std::string_view kLibraryPrefix = "Library/";
constexpr std::size_t kReadBlockBytes = 256 * 1024;
// Refused headers in a row after which the archive counts as broken; only a
// reader that refuses without moving on gets there.
constexpr int kMaxRefusals = 1000;

// `reason` (a sentence) continued after a colon: "The key" becomes "the key".
std::string continued(std::string_view reason) {
    std::string text = asSentence(reason);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

PackageImportError notAPackage(std::string_view reason) {
    return {Kind::notAPackage, "This is not a Tessavox package: " + continued(reason)};
}

// libarchive converts entry names to the thread's locale and fails on every
// non-ASCII name under "C"; a UTF-8 locale for the import keeps them all.
class Utf8Names {
  public:
    Utf8Names() {
        for (const char* name : {"C.UTF-8", "en_US.UTF-8", "UTF-8"}) {
            utf8_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (utf8_ != static_cast<locale_t>(nullptr)) {
                previous_ = ::uselocale(utf8_);
                return;
            }
        }
    }
    ~Utf8Names() {
        if (utf8_ != static_cast<locale_t>(nullptr)) {
            ::uselocale(previous_);
            ::freelocale(utf8_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// One pass over the package. Only the seekable ZIP reader is enabled: it
// trusts the central directory, as every ZIP tool does, and nothing else
// (tar, raw, ...) can be mistaken for a package.
class PackageReader {
  public:
    explicit PackageReader(const std::filesystem::path& package)
        // O_NONBLOCK: a FIFO in the package's place must not block the open.
        : file_(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
          reader_(archive_read_new(), &archive_read_free) {
        const std::string opening = "Could not open the package " + package.filename().string();
        struct stat info {};
        if (!file_.valid() || ::fstat(file_.get(), &info) != 0) {
            throw PackageImportError(Kind::unreadable,
                                     opening + ": " + asSentence(std::strerror(errno)));
        }
        if (!S_ISREG(info.st_mode)) {
            throw PackageImportError(Kind::unreadable, opening + ": it is not a file.");
        }
        if (!reader_) {
            throw PackageImportError(Kind::unreadable, "Could not read the package.");
        }
        archive_read_support_format_zip_seekable(reader_.get());
        // Names without the UTF-8 flag are read as UTF-8, as the Mac writes them.
        archive_read_set_options(reader_.get(), "hdrcharset=UTF-8");
        // The seekable reader looks for the ZIP's end record while opening;
        // the file itself is open already, so a failure here is its content.
        if (archive_read_open_fd(reader_.get(), file_.get(), kReadBlockBytes) != ARCHIVE_OK) {
            throw notAPackage("It is not a ZIP archive.");
        }
    }

    // The next entry, or nullptr at the end. Throws when the archive breaks.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader_.get(), &entry);
        // A refused header costs that entry only; libarchive moves on.
        for (int refusals = 0; status == ARCHIVE_FAILED && refusals < kMaxRefusals; ++refusals) {
            ++refused_;
            status = archive_read_next_header(reader_.get(), &entry);
        }
        if (status == ARCHIVE_EOF) {
            return nullptr;
        }
        if (status < ARCHIVE_WARN) {
            if (!seenEntry_) {
                throw notAPackage("It is not a ZIP archive.");
            }
            throw PackageImportError(Kind::damaged,
                                     "The package is damaged: " + continued(message()));
        }
        seenEntry_ = true;
        return entry;
    }

    // Up to `size` bytes of the current entry's data: a count, 0 at its end,
    // or a negative libarchive status.
    la_ssize_t read(void* buffer, std::size_t size) {
        return archive_read_data(reader_.get(), buffer, size);
    }

    // Entries whose header libarchive refused.
    [[nodiscard]] std::uint64_t refused() const { return refused_; }

    [[nodiscard]] std::string message() const {
        const char* text = archive_error_string(reader_.get());
        return text ? text : "Unknown error";
    }

  private:
    UniqueFd file_;  // closed after the reader that reads it
    std::unique_ptr<archive, decltype(&archive_read_free)> reader_;
    bool seenEntry_ = false;
    std::uint64_t refused_ = 0;
};

PackageImportError tooManyEntries(const PackageImportLimits& limits) {
    return {Kind::tooLarge,
            "The package holds more than " + std::to_string(limits.maxEntries) + " items."};
}

PackageImportError tooManyBytes(const PackageImportLimits& limits) {
    return {Kind::tooLarge,
            "The package unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes."};
}

std::optional<std::string> entryName(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    return name ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<double> entryTime(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry)) {
        return std::nullopt;
    }
    return static_cast<double>(archive_entry_mtime(entry)) +
           static_cast<double>(archive_entry_mtime_nsec(entry)) / 1e9;
}

std::string readManifestBytes(PackageReader& reader, archive_entry* entry, std::uint64_t maxBytes) {
    const auto tooLarge = [] { return notAPackage("Its manifest is too large."); };
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > maxBytes) {
        throw tooLarge();
    }
    std::string bytes;
    std::array<char, 64 * 1024> block{};
    for (;;) {
        const la_ssize_t n = reader.read(block.data(), block.size());
        if (n == 0) {
            return bytes;
        }
        if (n < 0) {
            throw notAPackage("Its manifest cannot be read.");
        }
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            throw tooLarge();
        }
        bytes.append(block.data(), static_cast<std::size_t>(n));
    }
}

// The first pass: the manifest, and the limits that can be checked before
// anything is written.
TP::PackageManifest readManifest(const std::filesystem::path& package,
                                 const PackageImportLimits& limits) {
    PackageReader reader(package);
    std::optional<TP::PackageManifest> manifest;
    std::uint64_t entries = 0;
    std::uint64_t declaredBytes = 0;
    while (archive_entry* entry = reader.next()) {
        if (++entries > limits.maxEntries) {
            throw tooManyEntries(limits);
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (size > limits.maxTotalBytes - declaredBytes) {
                throw tooManyBytes(limits);
            }
            declaredBytes += size;
        }
        if (!manifest && entryName(entry) == kManifestName &&
            archive_entry_filetype(entry) == AE_IFREG) {
            const std::string bytes = readManifestBytes(reader, entry, limits.maxManifestBytes);
            try {
                manifest = TP::PackageManifest::decode(bytes);
            } catch (const std::exception& e) {
                throw notAPackage(e.what());
            }
        }
    }
    if (!manifest) {
        throw notAPackage("It has no manifest.json.");
    }
    return *manifest;
}

// The second pass: every entry into its tree.
class EntryImporter {
  public:
    EntryImporter(const std::filesystem::path& directory, const PackageImportLimits& limits,
                  const std::function<bool()>& stopRequested, ImportedPackage& result)
        : plugins_(makeReceiverFolder(directory / kPluginsFolderName)),
          library_(makeReceiverFolder(directory / kLibraryFolderName)),
          limits_(limits),
          stopRequested_(stopRequested),
          result_(result),
          warnings_(result.warnings) {}

    void run(PackageReader& reader) {
        std::uint64_t entries = 0;
        while (archive_entry* entry = reader.next()) {
            // Checked again: the file may have changed since the first pass.
            if (++entries > limits_.maxEntries) {
                throw tooManyEntries(limits_);
            }
            throwIfStopped();
            importEntry(reader, entry);
        }
        finishBundle();
        if (reader.refused() > 0) {
            warnings_.add("Skipped " + std::to_string(reader.refused()) + " unreadable items.");
        }
        warnings_.finish();
        std::vector<std::string> names;
        for (const auto& plugin : result_.manifest.plugins) {
            names.push_back(plugin.bundleName);
        }
        result_.importedNames = importedBundleNames(plugins_, names);
    }

  private:
    void importEntry(PackageReader& reader, archive_entry* entry) {
        const auto fullName = entryName(entry);
        if (!fullName) {
            warnings_.add("Skipped an item whose name is not valid UTF-8.");
            return;
        }
        if (*fullName == kManifestName) {
            return;
        }
        const std::string name = lastPathComponent(*fullName);
        SafeTreeWriter* tree = nullptr;
        std::string_view relative = *fullName;
        if (relative.starts_with(kPluginsPrefix)) {
            tree = &plugins_;
            relative.remove_prefix(kPluginsPrefix.size());
        } else if (relative.starts_with(kLibraryPrefix)) {
            tree = &library_;
            relative.remove_prefix(kLibraryPrefix.size());
        }
        const auto type = archive_entry_filetype(entry);
        if (tree && splitPathComponents(relative).empty() && type == AE_IFDIR) {
            return;  // the root folder itself
        }
        if (!tree) {
            warnings_.add("Ignored '" + name + "' because it is not in Plugins or Library.");
            return;
        }
        auto path = placedEntryPath(*tree, relative, name, warnings_);
        if (!path) {
            return;
        }
        for (const std::string& component : *path) {
            if (TP::shouldSkipTransferEntry(component)) {
                return;  // never sent, so never taken from a package either
            }
        }
        const bool inPlugins = tree == &plugins_;
        if (!inPlugins || bundles_.currentBundle() != path->front()) {
            finishBundle();
        }
        try {
            if (inPlugins) {
                path = bundles_.place(*path, type == AE_IFDIR);
            }
            if (type == AE_IFDIR) {
                tree->makeDirectory(*path);
            } else if (type == AE_IFLNK) {
                const char* target = archive_entry_symlink_utf8(entry);
                placeLink(*tree,
                          {name, *path, target ? std::optional<std::string>(target) : std::nullopt,
                           entryTime(entry), false},
                          warnings_);
            } else if (type == AE_IFREG) {
                importFile(reader, entry, *tree, *path, name);
            } else {
                warnings_.add("Skipped '" + name + "' because it is not a file, folder or link.");
            }
        } catch (const std::system_error& error) {
            if (isStorageExhausted(error)) {
                throw PackageImportError(Kind::writeFailed, writeFailure(name, error));
            }
            warnings_.add(entryFailureWarning(name, error));
        }
    }

    // Streams the entry into a partial file that gets its name only when all
    // of it arrived; anything else removes it.
    void importFile(PackageReader& reader, archive_entry* entry, SafeTreeWriter& tree,
                    const PathComponents& path, const std::string& name) {
        std::optional<std::uint64_t> declared;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
            declared = static_cast<std::uint64_t>(archive_entry_size(entry));
            checkTotal(*declared);
        }
        PartialFile file = tree.beginFile(path);
        std::uint64_t received = 0;
        for (;;) {
            throwIfStopped();
            const la_ssize_t n = reader.read(block_.data(), block_.size());
            if (n == 0) {
                break;
            }
            if (n < 0) {
                if (n == ARCHIVE_FATAL) {
                    throw PackageImportError(
                        Kind::damaged, "The package is damaged: " + continued(reader.message()));
                }
                warnings_.add("Skipped '" + name + "' because it is damaged in the package.");
                return;
            }
            const auto size = static_cast<std::uint64_t>(n);
            received += size;
            // A deflated entry can expand far beyond what it declares.
            if (declared && received > *declared) {
                throw PackageImportError(Kind::damaged, "The package is damaged: '" + name +
                                                            "' holds more data than it declares.");
            }
            checkTotal(size);
            result_.bytesWritten += size;
            file.write(std::string_view(block_.data(), size));
        }
        if (declared && received != *declared) {
            warnings_.add("Skipped '" + name + "' because it is damaged in the package.");
            return;
        }
        file.commit(entryTime(entry));
        ++result_.filesWritten;
    }

    // Throws once the bytes written plus `more` pass the limit.
    void checkTotal(std::uint64_t more) const {
        if (more > limits_.maxTotalBytes - result_.bytesWritten) {
            throw tooManyBytes(limits_);
        }
    }

    void throwIfStopped() const {
        if (stopRequested_ && stopRequested_()) {
            throw PackageImportError(Kind::cancelled, "The import was cancelled.");
        }
    }

    // Moves the bundle written so far into place; a failure costs that
    // bundle (a warning) or, when storage is exhausted, the import.
    void finishBundle() {
        const auto bundle = bundles_.currentBundle();
        try {
            bundles_.finish();
        } catch (const std::system_error& error) {
            if (isStorageExhausted(error)) {
                throw PackageImportError(Kind::writeFailed, writeFailure(*bundle, error));
            }
            warnings_.add(entryFailureWarning(*bundle, error));
        }
    }

    SafeTreeWriter plugins_;
    SafeTreeWriter library_;
    // After plugins_, which it writes into; a bundle not finished when the
    // import ends early is removed with it.
    StagedBundles bundles_{plugins_};
    const PackageImportLimits& limits_;
    const std::function<bool()>& stopRequested_;
    ImportedPackage& result_;
    WarningLog warnings_;
    std::array<char, kReadBlockBytes> block_{};
};

}  // namespace

ImportedPackage importTessavoxPackage(const std::filesystem::path& package,
                                      const std::filesystem::path& directory,
                                      const PackageImportLimits& limits,
                                      const std::function<bool()>& stopRequested) {
    const Utf8Names utf8Names;
    ImportedPackage result;
    result.manifest = readManifest(package, limits);
    std::unique_ptr<EntryImporter> importer;
    try {
        importer = std::make_unique<EntryImporter>(directory, limits, stopRequested, result);
    } catch (const std::system_error& error) {
        throw PackageImportError(Kind::writeFailed, "Could not open the folder " +
                                                        directory.string() + ": " +
                                                        asSentence(error.code().message()));
    } catch (const std::runtime_error& error) {
        throw PackageImportError(Kind::writeFailed, error.what());
    }
    PackageReader reader(package);
    importer->run(reader);
    return result;
}

}  // namespace tessavox
