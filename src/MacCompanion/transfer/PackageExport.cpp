/*
 * Builds a package in two stages: the selected plug-ins are copied into a temporary staging
 * folder, with a manifest beside them, and that folder is then compressed into one archive.
 * ExportWorker drives this in order and keeps the state both stages share: the byte count, the
 * status text, the warnings and the set of sources already copied. Sources that cannot be read
 * mostly become warnings in the result, while a full disk, a cancellation or a failed archive ends
 * the export with an exception. Staging and partial files belong to scope objects, so they go away
 * on success and failure alike.
 */
#include "MacCompanion/transfer/PackageExport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>

#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/transfer/MacLinkTargets.hpp"
#include "MacCompanion/platform/Uuid.hpp"
#include "MacCompanion/transfer/PackageArchiveWriter.hpp"
#include "MacCompanion/transfer/StagingFileCopy.hpp"
#include "MacCompanion/transfer/TransferWarnings.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;
using Clock = std::chrono::steady_clock;

// Limits the reports made after copied files; the start of a phase reports regardless.
constexpr auto kReportInterval = std::chrono::milliseconds(100);
// Copying fills 0 to 0.65 of the bar and compressing starts at 0.66. With its share capped at
// 0.97, compressing ends at most at 0.66 + 0.32 * 0.97 = 0.9704, so 1.0 is reported only once the
// package is in place.
constexpr double kCopyingShare = 0.65;
constexpr double kCompressingStart = 0.66;
constexpr double kCompressingShare = 0.32;
// The compressed size is expected at about 72 % of the copied bytes.
constexpr double kExpectedCompressionRatio = 0.72;
constexpr double kCompressingCap = 0.97;

// The message carries the item's last component, not its whole path; the error number stays
// available through the exception's code.
[[noreturn]] void fail(int error, const std::string& what, const fs::path& item) {
    throw std::system_error(error, std::generic_category(),
                            what + " \u201C" + item.filename().string() + "\u201D");
}

std::string lastComponent(const fs::path& path) {
    const std::string standardized = proto::standardizedPath(path.string());
    const auto slash = standardized.rfind('/');
    return slash == std::string::npos ? standardized : standardized.substr(slash + 1);
}

// An empty parent gives the bare name, without a leading slash, so the result stays relative: an
// asset source copied straight into Library starts with an empty path.
std::string joinedPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// A folder that already exists is no error, which lets several sources be merged into one
// destination.
void createFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        fail(ec.value(), "Could not create the folder", folder);
    }
}

// Removes a file, a whole folder tree or a link itself, without following the link. A missing item
// counts as done.
void removeIgnoringFailure(const fs::path& item) {
    std::error_code ignored;
    fs::remove_all(item, ignored);
}


// Nullopt means the folder could not be opened, an empty list that it has no entries. The names
// are gathered and the folder closed before the caller descends, so a deep tree does not hold one
// open descriptor per level.
std::optional<std::vector<std::string>> listChildren(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (dirent* e = ::readdir(dir.get()); e != nullptr; e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// The place under `root` for a relative path, never outside it; the root
// itself for an empty path.
std::optional<fs::path> stagingDestination(const fs::path& root, const std::string& relative) {
    if (relative.empty()) {
        return root;
    }
    return proto::safeDestinationURL(root, relative);
}

// The counts and sizes come from the selection, not from what was copied, so files skipped with a
// warning are still included. For an unknown category, isInstrument and category keep their
// defaults.
proto::PackagePluginEntry manifestEntry(const DiscoveredMacPlugin& plugin) {
    proto::PackagePluginEntry entry;
    entry.displayName = plugin.displayName;
    entry.bundleName = plugin.bundleName;
    if (plugin.category != MacPluginCategory::unknown) {
        entry.isInstrument = plugin.category == MacPluginCategory::instrument;
        entry.category = std::string(rawValue(plugin.category));
    }
    entry.vendorName = plugin.vendorName;
    entry.assetFileCount = plugin.totalIncludedAssetFiles();
    entry.totalBytes = plugin.totalSelectedBytes();
    return entry;
}

// The system clock counts from the Unix epoch; the offset moves that to the manifest's reference
// date, and fractions of a second are kept.
double secondsSince2001() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - proto::kReferenceDateOffsetSeconds;
}

// Writes beside the target and renames, so a reader never sees half a manifest.
void writeFileAtomically(const fs::path& target, const std::string& bytes) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A leftover temporary file is truncated and reused, but a link under that name makes the open
    // fail instead of being written through.
    if (fd < 0) {
        fail(errno, "Could not write", target);
    }
    std::size_t done = 0;
    int error = 0;
    // A short write advances `done` and the loop goes on with the rest; an interrupted write
    // changes nothing and is tried again.
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    // The descriptor is closed even after a failed write, and the first error is the one kept. A
    // failing close also prevents the rename, since it can be the first sign that data was not
    // stored.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(error, "Could not write", target);
    }
}

std::string quotedName(const fs::path& item) {
    return "\u201C" + item.filename().string() + "\u201D";
}

// Something at the destination that is not a plain file (a folder, a link, a
// device node, a FIFO) is never replaced by a package.
void refuseUnusableDestination(const fs::path& destination) {
    // A path ending in a slash has an empty filename and is refused. lstat judges a link itself
    // rather than what it points to, and a destination that does not exist yet passes.
    struct stat st {};
    if (destination.filename().empty()) {
        throw PackageExportError(kPackageArchiveErrorCode,
                                 "Could not create .tessavox package: \u201C" +
                                     destination.string() + "\u201D does not name a file.");
    }
    if (::lstat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw PackageExportError(kPackageArchiveErrorCode,
                                 "Could not create .tessavox package: " + quotedName(destination) +
                                     " exists and is not a regular file.");
    }
}

// The package's hidden temporary name in the destination's folder; removed
// on every way out unless it was renamed into place.
class PartialPackage {
  public:
    explicit PartialPackage(const fs::path& destination)
        : path_(destination.parent_path() /
                ("." + destination.filename().string() + "-" + makeUUIDString() + ".partial")) {}
    // After a successful rename the hidden name no longer exists, so this unlink has no effect on
    // the finished package.
    ~PartialPackage() { ::unlink(path_.c_str()); }
    PartialPackage(const PartialPackage&) = delete;
    PartialPackage& operator=(const PartialPackage&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Removed on every way out of the worker; a failure to remove it is ignored.
class StagingFolder {
  public:
    // Only takes charge of the path and creates nothing. It is built before the folders are, so a
    // failure halfway through creating them is cleaned up too.
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() { removeIgnoringFailure(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// What copyLink needs to know about the tree being copied. One value is passed unchanged through
// the whole recursion, while the relative path grows with each level.
struct MergeTarget {
    TransferRoot root = TransferRoot::plugins;
    std::optional<std::string> bundleRootPath;  // Mac view; plugins root only
    std::optional<std::string> bundleName;      // plugins root only
};

// Serves one export: the counters, warnings and copied pairs are not reset between runs. It keeps
// a reference to the options, which must outlive it.
class ExportWorker {
  public:
    // The home folder is turned into its Mac view once, for comparison with link targets in the
    // same form. An estimate of 0 gives the divisor 1.0, which avoids a division by zero in the
    // progress.
    explicit ExportWorker(const PackageExportOptions& options)
        : options_(options),
          macHome_(options.env.macPathOf(proto::standardizedPath(options.env.home.string()))),
          divisor_(options.estimatedTotalBytes == 0
                       ? 1.0
                       : static_cast<double>(options.estimatedTotalBytes)),
          lastReport_(Clock::now()) {}

    // The destination is checked before anything is created, so an unusable one costs no copying.
    // The manifest is written after the last plug-in and before compressing, because the archive
    // is made from the staging folder as it then stands.
    PackageExportResult run() {
        refuseUnusableDestination(options_.destinationURL);
        const StagingFolder staging(options_.env.temporaryDirectory /
                                    ("TessavoxPkg-" + makeUUIDString()));
        // Both folders are created up front, so they exist in staging even when nothing is copied
        // into one of them.
        createFolders(staging.path() / "Plugins");
        createFolders(staging.path() / "Library");
        proto::PackageManifest manifest;
        for (const auto& plugin : options_.plugins) {
            copyPlugin(plugin, staging.path());
            manifest.plugins.push_back(manifestEntry(plugin));
        }
        checkCancelled();
        manifest.schemaVersion = 1;
        manifest.createdAt = secondsSince2001();
        manifest.sourceMacName = options_.macName;
        writeFileAtomically(staging.path() / "manifest.json", manifest.encoded());
        return compress(staging.path());
    }

  private:
    // Without a token the export cannot be cancelled.
    void checkCancelled() const {
        if (options_.cancelToken) {
            options_.cancelToken->throwIfCancelled();
        }
    }

    void report(double fraction, std::uint64_t done, std::uint64_t total) const {
        if (options_.onProgress) {
            options_.onProgress(PackageExportProgress{fraction, done, total, status_});
        }
    }

    // With 200 MB estimated and 50 MB copied, the share is 0.25 and the fraction 0.65 * 0.25 =
    // 0.1625. Copying more than estimated holds both the fraction and the byte count at their
    // limits.
    void reportCopying() const {
        const double share = std::min(static_cast<double>(bytesCopied_) / divisor_, 1.0);
        report(kCopyingShare * share, std::min(bytesCopied_, options_.estimatedTotalBytes),
               options_.estimatedTotalBytes);
    }

    // Reports at once so that a new status shows even if the phase copies nothing, then the
    // interval counts from here.
    void startPhase(std::string status) {
        status_ = std::move(status);
        lastReport_ = Clock::now();
        reportCopying();
    }

    // Called after every copied file.
    void onChunk() {
        const auto now = Clock::now();
        if (now - lastReport_ >= kReportInterval) {
            lastReport_ = now;
            reportCopying();
        }
    }

    // Copies the bundle into Plugins first, then each included asset folder into Library.
    void copyPlugin(const DiscoveredMacPlugin& plugin, const fs::path& staging) {
        checkCancelled();
        startPhase("Copying " + plugin.displayName + "\u2026");
        // The check for an empty name matters: an empty path stands for the Plugins folder itself,
        // and the removal below would then delete the bundles copied earlier.
        if (const auto bundle = stagingDestination(staging / "Plugins", plugin.bundleName);
            bundle && !plugin.bundleName.empty()) {
            // A plug-in of the same bundle name earlier in the export is replaced.
            removeIgnoringFailure(*bundle);
            MergeTarget target;
            target.bundleRootPath =
                options_.env.macPathOf(proto::standardizedPath(plugin.bundleURL.string()));
            target.bundleName = plugin.bundleName;
            mergeCopy(plugin.bundleURL, *bundle, target, plugin.bundleName);
        }
        for (const auto& folder : plugin.includedAssetFolders()) {
            checkCancelled();
            startPhase("Copying " + plugin.displayName + " \u2014 " + folder.title + "\u2026");
            // The main source goes first and the extra ones are merged over it, so where two hold
            // a file at the same relative path, the later one replaces the earlier.
            std::vector<AssetSourceEntry> sources{
                {folder.sourceURL, folder.destinationLibrarySubpath}};
            sources.insert(sources.end(), folder.extraSources.begin(), folder.extraSources.end());
            for (const auto& source : sources) {
                checkCancelled();
                copyAssetSource(source, staging);
            }
        }
    }

    // Plug-ins may share an asset folder, so each pair of source and destination is copied once
    // per export, compared without regard to case. The same source with another destination is a
    // new pair and is copied again.
    void copyAssetSource(const AssetSourceEntry& source, const fs::path& staging) {
        const std::string key =
            text::lowercased(proto::standardizedPath(source.sourceURL.string())) + "->" +
            text::lowercased(source.destinationLibrarySubpath);
        if (!copiedPairs_.insert(key).second) {
            return;
        }
        // A subpath that would leave the staging folder is not followed.
        const auto destination =
            stagingDestination(staging / "Library", source.destinationLibrarySubpath);
        if (destination) {
            mergeCopy(source.sourceURL, *destination, MergeTarget{TransferRoot::library, {}, {}},
                      source.destinationLibrarySubpath);
        }
    }

    // Copies one item and, for a folder, calls itself for its children, with source, destination
    // and relative path advancing together. Folders merge into what is there; files and links
    // replace it. lstat keeps links from being followed, so a link back to a parent folder cannot
    // cause an endless descent.
    void mergeCopy(const fs::path& source, const fs::path& destination, const MergeTarget& target,
                   const std::string& relativePath) {
        checkCancelled();
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) {
            return;  // missing or unexaminable sources pass silently
        }
        const std::string name = lastComponent(source);
        if (S_ISLNK(st.st_mode)) {
            copyLink(source, destination, target, relativePath, name);
        } else if (S_ISREG(st.st_mode)) {
            // Children were already filtered before the recursive call; this test also covers a
            // source that is itself a file.
            if (proto::shouldSkipTransferEntry(name)) {
                return;
            }
            createFolders(destination.parent_path());
            removeIgnoringFailure(destination);
            // A full disk would fail the following files as well, so it ends the export; other
            // errors cost just this file and leave a warning.
            const int error = copyStagingFile(source, destination, st, options_.cancelToken.get());
            if (error == 0) {
                // Adds the size lstat saw before the copy, the same figure the progress is
                // measured with.
                bytesCopied_ += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
                onChunk();
            } else if (error == ENOSPC) {
                fail(error, "Could not copy", source);
            } else {
                warnings_.push_back("Skipped '" + name + "' (could not be read).");
            }
        } else if (S_ISDIR(st.st_mode)) {
            // Created before the listing, so an empty or unreadable folder still appears in the
            // package as an empty one.
            createFolders(destination);
            const auto children = listChildren(source);
            if (!children) {
                warnings_.push_back("Skipped unreadable folder '" + name + "'.");
                return;
            }
            for (const auto& child : *children) {
                if (!proto::shouldSkipTransferEntry(child)) {
                    mergeCopy(source / child, destination / child, target,
                              joinedPath(relativePath, child));
                }
            }
        }
        // Sockets, FIFOs and device nodes have no content to copy.
    }

    // Recreates the link with a rewritten target instead of copying what it points to. A target
    // that has no rewritten form drops the link with a warning, and the export goes on.
    void copyLink(const fs::path& source, const fs::path& destination, const MergeTarget& target,
                  const std::string& relativePath, const std::string& name) {
        const auto raw = readLinkTarget(source.string());
        if (!raw) {
            warnings_.push_back("Skipped unreadable shortcut '" + name + "'.");
            return;
        }
        proto::SymlinkRewrite link;
        // The target is brought into the Mac view, like the home folder and the bundle root it is
        // handed over with.
        link.rawTarget = macViewOfLinkTarget(options_.env, *raw);
        link.root = target.root;
        link.destRelativePath = relativePath;
        link.homeDirectoryPath = macHome_;
        link.sourceBundleRootPath = target.bundleRootPath;
        link.bundleName = target.bundleName;
        const auto rewritten = proto::rewriteMacSymlinkTarget(link);
        if (!rewritten) {
            warnings_.push_back("Skipped shortcut '" + name + "' pointing outside macOS Library.");
            return;
        }
        createFolders(destination.parent_path());
        // symlink fails on a name that exists, so an earlier item is cleared first. The target
        // need not exist, which allows links to items copied later or not at all.
        removeIgnoringFailure(destination);
        if (::symlink(rewritten->c_str(), destination.c_str()) != 0) {
            fail(errno, "Could not create the link", destination);
        }
    }

    PackageExportResult compress(const fs::path& staging) {
        const fs::path& destination = options_.destinationURL;
        // The larger figure keeps the count within the total: 120 MB copied against an estimate of
        // 100 MB shows as 120 of 120, and 80 MB as 80 of 100.
        const std::uint64_t total = std::max(bytesCopied_, options_.estimatedTotalBytes);
        status_ = "Compressing .tessavox package\u2026";
        report(kCompressingStart, bytesCopied_, total);

        PackageArchiveOptions archive;
        archive.cancelToken = options_.cancelToken;
        archive.threads = options_.compressionThreads;
        // At least 1.0, so that an export without copied bytes does not divide by zero.
        const double expected =
            std::max(kExpectedCompressionRatio * static_cast<double>(bytesCopied_), 1.0);
        // For 100 MB copied, 72 MB are expected; at 36 MB written the share is 0.5 and the
        // fraction 0.66 + 0.32 * 0.5 = 0.82. The cap takes over when the archive grows past the
        // estimate.
        archive.onProgress = [&](std::uint64_t written) {
            const double share = std::min(static_cast<double>(written) / expected, kCompressingCap);
            report(kCompressingStart + kCompressingShare * share, bytesCopied_, total);
        };
        // The package grows under a hidden name beside the destination and
        // replaces it only when complete, so a failed or cancelled export
        // never costs the user the file that was there.
        const PartialPackage partial(destination);
        // Only archive errors are reworded for the user; other exceptions pass through unchanged,
        // and the partial file is removed in either case.
        try {
            writePackageArchive(staging, partial.path(), archive);
        } catch (const PackageArchiveError& error) {
            throw PackageExportError(
                kPackageArchiveErrorCode,
                std::string("Could not create .tessavox package: ") + text::trimmed(error.what()));
        }
        // The last point at which cancelling still leaves the old file in place. The destination
        // is examined again because it may have changed during compression.
        checkCancelled();
        refuseUnusableDestination(destination);
        if (::rename(partial.path().c_str(), destination.c_str()) != 0) {
            // Saved first, since building the message may change errno.
            const int error = errno;
            throw PackageExportError(kPackageArchiveErrorCode,
                                     "Could not create .tessavox package: " +
                                         quotedName(destination) + ": " + std::strerror(error));
        }
        status_ = "Package ready!";
        report(1.0, bytesCopied_, total);
        return {destination, deduplicatedWarnings(warnings_)};
    }

    // A reference, not a copy.
    const PackageExportOptions& options_;
    const std::string macHome_;
    const double divisor_;
    Clock::time_point lastReport_;
    std::string status_;
    std::uint64_t bytesCopied_ = 0;
    std::vector<std::string> warnings_;
    // Spans all plug-ins of the export, not just the current one.
    std::set<std::string> copiedPairs_;
};

}  // namespace

// Runs on the caller's thread and returns when the package is in place; failures and cancellation
// arrive as exceptions.
PackageExportResult createTessavoxArchiveSync(const PackageExportOptions& options) {
    ExportWorker worker(options);
    return worker.run();
}

// A slash would split the name into folders, so "A/B" becomes "A-B" before the extension. Any
// other number of plug-ins gives the count instead, such as "Tessavox-3-Plugins".
std::string suggestedPackageFilename(const std::vector<DiscoveredMacPlugin>& plugins) {
    if (plugins.size() == 1) {
        return text::replacingAll(plugins.front().displayName, "/", "-") + "." +
               std::string(proto::packageExtension);
    }
    return "Tessavox-" + std::to_string(plugins.size()) + "-Plugins." +
           std::string(proto::packageExtension);
}

}  // namespace tessavox
