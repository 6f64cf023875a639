/*
 * Exports plug-ins by copying them and their asset folders into a temporary folder, then
 * compressing that folder into the package. The worker checks the destination, copies each
 * plug-in, writes the manifest and only then starts the archive, which grows under a hidden name
 * until it is renamed over the destination. Both phases feed one progress callback from the shared
 * status and byte count. Unreadable items and rejected links become warnings and the export goes
 * on, while a full disk, a failed folder or link creation, or cancellation ends it by exception.
 * Destructors then remove the temporary folder and the partial package.
 */
#include "MacCompanion/package/StagedPackageExport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/package/PackageExportParts.hpp"
#include "MacCompanion/package/StagingFileCopy.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/platform/Uuid.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace packageexport {
namespace {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;

// Copying moves the overall fraction from 0 to 0.65, and compressing takes over at 0.66.
constexpr double kCopyingShare = 0.65;
constexpr double kCompressingStart = 0.66;
constexpr double kCompressingShare = 0.32;
// The compressed size is expected at about 72 % of the copied bytes.
constexpr double kExpectedCompressionRatio = 0.72;
// Keeps the fraction short of the end when the archive outgrows its expected size: 0.66 + 0.32 *
// 0.97 = 0.9704. Only the finished package reports 1.0.
constexpr double kCompressingCap = 0.97;

// The place under `root` for a relative path, never outside it; the root
// itself for an empty path.
std::optional<fs::path> stagingDestination(const fs::path& root, const std::string& relative) {
    // A caller that must not act on the root itself has to test for an empty path, as copyPlugin
    // does.
    if (relative.empty()) {
        return root;
    }
    return proto::safeDestinationURL(root, relative);
}

// Writes beside the target and renames, so a reader never sees half a manifest.
void writeFileAtomically(const fs::path& target, const std::string& bytes) {
    // Lies in the target's own folder, so the rename stays within one filesystem.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(errno, "Could not write", target);
    }
    std::size_t done = 0;
    // Holds the first failure. Later steps do not overwrite it, and the rename is skipped once it
    // is set, but the descriptor is closed either way.
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write matches neither branch, so the loop simply tries the same bytes
        // again.
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    // close can report a write error that was delayed until then, so it is checked before the file
    // gets its final name.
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

// Removed on every way out of the worker; a failure to remove it is ignored.
class StagingFolder {
  public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() { removeIgnoringFailure(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Carries one export from start to end. It keeps a reference to the options, which must outlive
// it, and run() is meant to be called once, because the byte count, the warnings and the copied
// pairs are not reset.
class StagedExportWorker {
  public:
    explicit StagedExportWorker(const PackageExportOptions& options)
        : options_(options),
          macHome_(options.env.macPathOf(proto::standardizedPath(options.env.home.string()))),
          divisor_(options.estimatedTotalBytes == 0
                       ? 1.0
                       : static_cast<double>(options.estimatedTotalBytes)),
          lastReport_(Clock::now()) {}

    PackageExportResult run() {
        // Comes before any copying, so a bad destination is reported without work being done.
        refuseUnusableDestination(options_.destinationURL);
        // Exists before the first folder is made, so a failure while creating the tree is cleaned
        // up as well.
        const StagingFolder staging(options_.env.temporaryDirectory /
                                    ("TessavoxPkg-" + makeUUIDString()));
        // Both folders are made up front, so they are present even if nothing is copied into them.
        createFolders(staging.path() / "Plugins");
        createFolders(staging.path() / "Library");
        proto::PackageManifest manifest;
        for (const auto& plugin : options_.plugins) {
            copyPlugin(plugin, staging.path());
            // Built from the plug-in record alone, so files skipped during the copy do not lower
            // the totals in the manifest.
            manifest.plugins.push_back(manifestEntry(plugin));
        }
        checkCancelled();
        manifest.schemaVersion = 1;
        manifest.createdAt = secondsSince2001();
        manifest.sourceMacName = options_.macName;
        // Goes in after the plug-in list is complete and before compress() archives the folder, so
        // the package contains it.
        writeFileAtomically(staging.path() / "manifest.json", manifest.encoded());
        return compress(staging.path());
    }

  private:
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

    // With an estimate of 200 bytes and 50 copied, the share is 0.25 and the fraction 0.65 * 0.25
    // = 0.1625. The share and the byte count are both capped, so a low estimate cannot push either
    // past its limit.
    void reportCopying() const {
        const double share = std::min(static_cast<double>(bytesCopied_) / divisor_, 1.0);
        report(kCopyingShare * share, std::min(bytesCopied_, options_.estimatedTotalBytes),
               options_.estimatedTotalBytes);
    }

    void startPhase(std::string status) {
        status_ = std::move(status);
        // Restarts the interval, because the new status is reported at once whatever time has
        // passed since the last report.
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

    void copyPlugin(const DiscoveredMacPlugin& plugin, const fs::path& staging) {
        checkCancelled();
        startPhase("Copying " + plugin.displayName + "\u2026");
        // An empty bundle name resolves to the Plugins folder itself, and removing that would
        // delete the plug-ins copied earlier. A name without a valid place is passed over too, but
        // the asset folders below are still copied.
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
            // The folder's main source goes first. Since a copied file replaces one at the same
            // path, an extra source wins over it.
            std::vector<AssetSourceEntry> sources{
                {folder.sourceURL, folder.destinationLibrarySubpath}};
            sources.insert(sources.end(), folder.extraSources.begin(), folder.extraSources.end());
            for (const auto& source : sources) {
                checkCancelled();
                copyAssetSource(source, staging);
            }
        }
    }

    void copyAssetSource(const AssetSourceEntry& source, const fs::path& staging) {
        // Source and subpath are compared without regard to case, so "/A/Presets" to "Presets" and
        // "/a/presets" to "presets" count as one pair. The same source bound for another subpath
        // is a different pair and is copied again.
        const std::string key =
            text::lowercased(proto::standardizedPath(source.sourceURL.string())) + "->" +
            text::lowercased(source.destinationLibrarySubpath);
        // insert reports false for a pair seen before, so a folder shared by several plug-ins is
        // copied and counted once per export.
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

    // Copies one item and calls itself for the children of a folder. The relative path grows in
    // step with the destination, because rewriting a link depends on where the link will sit.
    void mergeCopy(const fs::path& source, const fs::path& destination, const MergeTarget& target,
                   const std::string& relativePath) {
        checkCancelled();
        struct stat st {};
        // lstat reports a link as a link, so linked folders are not walked and a link back to a
        // parent cannot cause endless recursion.
        if (::lstat(source.c_str(), &st) != 0) {
            return;  // missing or unexaminable sources pass silently
        }
        const std::string name = lastComponent(source);
        if (S_ISLNK(st.st_mode)) {
            copyLink(source, destination, target, relativePath, name);
        } else if (S_ISREG(st.st_mode)) {
            // Children are already filtered by the loop below; this test covers a file given
            // directly as the source.
            if (proto::shouldSkipTransferEntry(name)) {
                return;
            }
            createFolders(destination.parent_path());
            // Whatever an earlier source left at this path, even a folder, gives way to this file.
            removeIgnoringFailure(destination);
            const int error = copyStagingFile(source, destination, st, options_.cancelToken.get());
            if (error == 0) {
                // Counts the size lstat gave before the copy. Skipped files add nothing, so the
                // progress reflects only what was copied.
                bytesCopied_ += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
                onChunk();
            } else if (error == ENOSPC) {
                // A full disk would stop the following files too, so it ends the export; other
                // copy errors cost only this one file.
                fail(error, "Could not copy", source);
            } else {
                warnings_.push_back("Skipped '" + name + "' (could not be read).");
            }
        } else if (S_ISDIR(st.st_mode)) {
            // Made before the listing, so an empty or unreadable folder still appears in the
            // package folder. A folder that is already there is kept and merged into.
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

    void copyLink(const fs::path& source, const fs::path& destination, const MergeTarget& target,
                  const std::string& relativePath, const std::string& name) {
        const auto rewritten =
            packagedLinkTarget(source, name, target, relativePath, options_.env, macHome_, warnings_);
        // The reason is already in warnings_, so the link is just left out.
        if (!rewritten) {
            return;
        }
        createFolders(destination.parent_path());
        // symlink does not replace an existing name, so the path has to be free first.
        removeIgnoringFailure(destination);
        if (::symlink(rewritten->c_str(), destination.c_str()) != 0) {
            fail(errno, "Could not create the link", destination);
        }
    }

    PackageExportResult compress(const fs::path& staging) {
        const fs::path& destination = options_.destinationURL;
        // The larger value keeps the reported bytes within the total: 120 copied against an
        // estimate of 100 gives a total of 120.
        const std::uint64_t total = std::max(bytesCopied_, options_.estimatedTotalBytes);
        status_ = "Compressing .tessavox package\u2026";
        report(kCompressingStart, bytesCopied_, total);

        PackageArchiveOptions archive;
        archive.cancelToken = options_.cancelToken;
        archive.threads = options_.compressionThreads;
        // At least 1.0, so the division in the callback also works when nothing was copied. For
        // 1000 copied bytes it is 720, and an archive of 360 bytes then reports 0.66 + 0.32 * 0.5
        // = 0.82.
        const double expected =
            std::max(kExpectedCompressionRatio * static_cast<double>(bytesCopied_), 1.0);
        archive.onProgress = [&](const PackageArchiveProgress& p) {
            const double share =
                std::min(static_cast<double>(p.archiveBytes) / expected, kCompressingCap);
            report(kCompressingStart + kCompressingShare * share, bytesCopied_, total);
        };
        // The package grows under a hidden name beside the destination and
        // replaces it only when complete, so a failed or cancelled export
        // never costs the user the file that was there.
        const PartialPackage partial(destination);
        try {
            writePackageArchive(staging, partial.path(), archive);
        } catch (const PackageArchiveError& error) {
            throw PackageExportError(kPackageArchiveErrorCode, archiveFailure(error, destination));
        }
        // The last point at which cancelling still leaves the existing destination file in place.
        checkCancelled();
        // Checked again, because something else may have appeared at the destination while the
        // export was running.
        refuseUnusableDestination(destination);
        moveIntoPlace(partial.path(), destination);
        status_ = "Package ready!";
        report(1.0, bytesCopied_, total);
        // Plug-ins can run into the same problem more than once, so the list goes through
        // deduplication before it is returned.
        return {destination, deduplicatedWarnings(warnings_)};
    }

    const PackageExportOptions& options_;
    const std::string macHome_;
    // The estimated bytes, or 1.0 when the estimate is 0, so reportCopying does not divide by
    // zero.
    const double divisor_;
    Clock::time_point lastReport_;
    std::string status_;
    std::uint64_t bytesCopied_ = 0;
    std::vector<std::string> warnings_;
    std::set<std::string> copiedPairs_;
};

}  // namespace
}  // namespace packageexport

// Runs the whole export before returning, so the caller's options need to stay valid only for this
// call.
PackageExportResult exportThroughStagingFolder(const PackageExportOptions& options) {
    packageexport::StagedExportWorker worker(options);
    return worker.run();
}

}  // namespace tessavox
