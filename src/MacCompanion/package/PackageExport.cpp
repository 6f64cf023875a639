#include "MacCompanion/package/PackageExport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>

#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/outbound/MacLinkTargets.hpp"
#include "MacCompanion/platform/Uuid.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/package/PackagePlan.hpp"
#include "MacCompanion/package/StagingFileCopy.hpp"
#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;
using Clock = std::chrono::steady_clock;

constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr double kCopyingShare = 0.65;
constexpr double kCompressingStart = 0.66;
constexpr double kCompressingShare = 0.32;
// The compressed size is expected at about 72 % of the copied bytes.
constexpr double kExpectedCompressionRatio = 0.72;
constexpr double kCompressingCap = 0.97;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& item) {
    throw std::system_error(error, std::generic_category(),
                            what + " \u201C" + item.filename().string() + "\u201D");
}

std::string lastComponent(const fs::path& path) {
    const std::string standardized = proto::standardizedPath(path.string());
    const auto slash = standardized.rfind('/');
    return slash == std::string::npos ? standardized : standardized.substr(slash + 1);
}

std::string joinedPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

void createFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        fail(ec.value(), "Could not create the folder", folder);
    }
}

void removeIgnoringFailure(const fs::path& item) {
    std::error_code ignored;
    fs::remove_all(item, ignored);
}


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

double secondsSince2001() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - proto::kReferenceDateOffsetSeconds;
}

// Writes beside the target and renames, so a reader never sees half a manifest.
void writeFileAtomically(const fs::path& target, const std::string& bytes) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(errno, "Could not write", target);
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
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

// The writer reports a failure of the package file itself as the system's bare
// reason ("Permission denied"); name the package so the sentence says what
// could not be written. Its other messages already name their file.
std::string archiveFailure(const PackageArchiveError& error, const fs::path& destination) {
    std::string detail = text::trimmed(error.what());
    if (detail == std::strerror(error.errorNumber())) {
        detail = quotedName(destination) + ": " + detail;
    }
    return "Could not create .tessavox package: " + detail;
}

// Something at the destination that is not a plain file (a folder, a link, a
// device node, a FIFO) is never replaced by a package.
void refuseUnusableDestination(const fs::path& destination) {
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
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() { removeIgnoringFailure(path_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct MergeTarget {
    TransferRoot root = TransferRoot::plugins;
    std::optional<std::string> bundleRootPath;  // Mac view; plugins root only
    std::optional<std::string> bundleName;      // plugins root only
};

// Where a link copied into the package points, rewritten for the device; or
// nothing, with a warning naming `name`, when it cannot be read or leads
// outside the Mac's Library. Both export routes store links this way.
std::optional<std::string> packagedLinkTarget(const fs::path& source, const std::string& name,
                                              const MergeTarget& target, const std::string& relativePath,
                                              const HostEnvironment& env, const std::string& macHome,
                                              std::vector<std::string>& warnings) {
    const auto raw = readLinkTarget(source.string());
    if (!raw) {
        warnings.push_back("Skipped unreadable shortcut '" + name + "'.");
        return std::nullopt;
    }
    proto::SymlinkRewrite link;
    link.rawTarget = macViewOfLinkTarget(env, *raw);
    link.root = target.root;
    link.destRelativePath = relativePath;
    link.homeDirectoryPath = macHome;
    link.sourceBundleRootPath = target.bundleRootPath;
    link.bundleName = target.bundleName;
    auto rewritten = proto::rewriteMacSymlinkTarget(link);
    if (!rewritten) {
        warnings.push_back("Skipped shortcut '" + name + "' pointing outside macOS Library.");
    }
    return rewritten;
}

class ExportWorker {
  public:
    explicit ExportWorker(const PackageExportOptions& options)
        : options_(options),
          macHome_(options.env.macPathOf(proto::standardizedPath(options.env.home.string()))),
          divisor_(options.estimatedTotalBytes == 0
                       ? 1.0
                       : static_cast<double>(options.estimatedTotalBytes)),
          lastReport_(Clock::now()) {}

    PackageExportResult run() {
        refuseUnusableDestination(options_.destinationURL);
        const StagingFolder staging(options_.env.temporaryDirectory /
                                    ("TessavoxPkg-" + makeUUIDString()));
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

    void reportCopying() const {
        const double share = std::min(static_cast<double>(bytesCopied_) / divisor_, 1.0);
        report(kCopyingShare * share, std::min(bytesCopied_, options_.estimatedTotalBytes),
               options_.estimatedTotalBytes);
    }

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

    void copyPlugin(const DiscoveredMacPlugin& plugin, const fs::path& staging) {
        checkCancelled();
        startPhase("Copying " + plugin.displayName + "\u2026");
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
            if (proto::shouldSkipTransferEntry(name)) {
                return;
            }
            createFolders(destination.parent_path());
            removeIgnoringFailure(destination);
            const int error = copyStagingFile(source, destination, st, options_.cancelToken.get());
            if (error == 0) {
                bytesCopied_ += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
                onChunk();
            } else if (error == ENOSPC) {
                fail(error, "Could not copy", source);
            } else {
                warnings_.push_back("Skipped '" + name + "' (could not be read).");
            }
        } else if (S_ISDIR(st.st_mode)) {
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
        if (!rewritten) {
            return;
        }
        createFolders(destination.parent_path());
        removeIgnoringFailure(destination);
        if (::symlink(rewritten->c_str(), destination.c_str()) != 0) {
            fail(errno, "Could not create the link", destination);
        }
    }

    PackageExportResult compress(const fs::path& staging) {
        const fs::path& destination = options_.destinationURL;
        const std::uint64_t total = std::max(bytesCopied_, options_.estimatedTotalBytes);
        status_ = "Compressing .tessavox package\u2026";
        report(kCompressingStart, bytesCopied_, total);

        PackageArchiveOptions archive;
        archive.cancelToken = options_.cancelToken;
        archive.threads = options_.compressionThreads;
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
        checkCancelled();
        refuseUnusableDestination(destination);
        if (::rename(partial.path().c_str(), destination.c_str()) != 0) {
            const int error = errno;
            throw PackageExportError(kPackageArchiveErrorCode,
                                     "Could not create .tessavox package: " +
                                         quotedName(destination) + ": " + std::strerror(error));
        }
        status_ = "Package ready!";
        report(1.0, bytesCopied_, total);
        return {destination, deduplicatedWarnings(warnings_)};
    }

    const PackageExportOptions& options_;
    const std::string macHome_;
    const double divisor_;
    Clock::time_point lastReport_;
    std::string status_;
    std::uint64_t bytesCopied_ = 0;
    std::vector<std::string> warnings_;
    std::set<std::string> copiedPairs_;
};

// Packs straight from the source files: the entries are planned by the same
// merge, skip and link rules as the staging copy, then read and compressed
// once. Statuses follow the part whose entries are being written.
class PlannedExportWorker {
  public:
    explicit PlannedExportWorker(const PackageExportOptions& options)
        : options_(options),
          macHome_(options.env.macPathOf(proto::standardizedPath(options.env.home.string()))) {}

    PackageExportResult run() {
        refuseUnusableDestination(options_.destinationURL);
        proto::PackageManifest manifest;
        plan_.addFolder("Plugins", 0);
        plan_.addFolder("Library", 0);
        for (const auto& plugin : options_.plugins) {
            planPlugin(plugin);
            manifest.plugins.push_back(manifestEntry(plugin));
        }
        checkCancelled();
        manifest.schemaVersion = 1;
        manifest.createdAt = secondsSince2001();
        manifest.sourceMacName = options_.macName;
        PackageArchiveEntry manifestFile;
        manifestFile.name = "manifest.json";
        manifestFile.content = manifest.encoded();
        manifestFile.size = manifestFile.content->size();
        manifestFile.mtime = static_cast<std::int64_t>(secondsSince2001() + proto::kReferenceDateOffsetSeconds);
        statuses_.push_back(kCompressingStatus);
        plan_.add(std::move(manifestFile), statuses_.size() - 1);
        return pack();
    }

  private:
    static constexpr const char* kCompressingStatus = "Compressing .tessavox package\u2026";
    static constexpr double kPackingShare = 0.97;

    void checkCancelled() const {
        if (options_.cancelToken) {
            options_.cancelToken->throwIfCancelled();
        }
    }

    std::size_t startPart(std::string status) {
        statuses_.push_back(std::move(status));
        return statuses_.size() - 1;
    }

    void planPlugin(const DiscoveredMacPlugin& plugin) {
        checkCancelled();
        const std::size_t part = startPart("Copying " + plugin.displayName + "\u2026");
        if (stagingDestination("Plugins", plugin.bundleName) && !plugin.bundleName.empty()) {
            // A plug-in of the same bundle name earlier in the export is replaced.
            const std::string bundle = "Plugins/" + plugin.bundleName;
            plan_.remove(bundle);
            MergeTarget target;
            target.bundleRootPath =
                options_.env.macPathOf(proto::standardizedPath(plugin.bundleURL.string()));
            target.bundleName = plugin.bundleName;
            planTree(plugin.bundleURL, bundle, target, plugin.bundleName, part);
        }
        for (const auto& folder : plugin.includedAssetFolders()) {
            checkCancelled();
            const std::size_t folderPart = startPart("Copying " + plugin.displayName + " \u2014 " +
                                                     folder.title + "\u2026");
            std::vector<AssetSourceEntry> sources{
                {folder.sourceURL, folder.destinationLibrarySubpath}};
            sources.insert(sources.end(), folder.extraSources.begin(), folder.extraSources.end());
            for (const auto& source : sources) {
                checkCancelled();
                const std::string key =
                    text::lowercased(proto::standardizedPath(source.sourceURL.string())) + "->" +
                    text::lowercased(source.destinationLibrarySubpath);
                if (!copiedPairs_.insert(key).second) {
                    continue;
                }
                // A subpath that would leave the package's root is not followed.
                if (const auto name = stagingDestination("Library", source.destinationLibrarySubpath)) {
                    planTree(source.sourceURL, *name, MergeTarget{TransferRoot::library, {}, {}},
                             source.destinationLibrarySubpath, folderPart);
                }
            }
        }
    }

    // The entry name under a root for a relative path, never outside it.
    static std::optional<std::string> stagingDestination(const std::string& root,
                                                         const std::string& relative) {
        if (relative.empty()) {
            return root;
        }
        const auto url = proto::safeDestinationURL(fs::path("/") / root, relative);
        if (!url) {
            return std::nullopt;
        }
        return url->lexically_relative("/").generic_string();
    }

    void planTree(const fs::path& source, const std::string& name, const MergeTarget& target,
                  const std::string& relativePath, std::size_t part) {
        checkCancelled();
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) {
            return;  // missing or unexaminable sources pass silently
        }
        const std::string last = lastComponent(source);
        if (S_ISLNK(st.st_mode)) {
            planLink(source, name, target, relativePath, last, part);
        } else if (S_ISREG(st.st_mode)) {
            if (proto::shouldSkipTransferEntry(last)) {
                return;
            }
            PackageArchiveEntry entry;
            entry.name = name;
            entry.source = source.string();
            entry.permissions = st.st_mode & 07777;
            entry.mtime = st.st_mtim.tv_sec;
            entry.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            plan_.add(std::move(entry), part);
        } else if (S_ISDIR(st.st_mode)) {
            plan_.addFolder(name, part);
            const auto children = listChildren(source);
            if (!children) {
                warnings_.push_back("Skipped unreadable folder '" + last + "'.");
                return;
            }
            for (const auto& child : *children) {
                if (!proto::shouldSkipTransferEntry(child)) {
                    planTree(source / child, name + "/" + child, target,
                             joinedPath(relativePath, child), part);
                }
            }
        }
        // Sockets, FIFOs and device nodes have no content to copy.
    }

    void planLink(const fs::path& source, const std::string& name, const MergeTarget& target,
                  const std::string& relativePath, const std::string& last, std::size_t part) {
        const auto rewritten =
            packagedLinkTarget(source, last, target, relativePath, options_.env, macHome_, warnings_);
        if (!rewritten) {
            return;
        }
        PackageArchiveEntry entry;
        entry.kind = ZipEntryKind::link;
        entry.name = name;
        entry.linkTarget = *rewritten;
        entry.permissions = 0777;
        entry.mtime = static_cast<std::int64_t>(secondsSince2001() + proto::kReferenceDateOffsetSeconds);
        plan_.add(std::move(entry), part);
    }

    PackageExportResult pack() {
        const PackagePlan::Taken plan = plan_.take();
        const std::vector<PackageArchiveEntry>& entries = plan.entries;
        const std::vector<std::size_t>& parts = plan.parts;
        std::uint64_t planned = 0;
        for (const auto& e : entries) {
            planned += e.kind == ZipEntryKind::file && !e.content ? e.size : 0;
        }
        const std::uint64_t estimate = options_.estimatedTotalBytes;
        const double divisor = std::max(static_cast<double>(planned), 1.0);
        std::size_t shownPart = SIZE_MAX;
        bool compressing = false;
        double fraction = 0;
        auto lastReport = Clock::now();
        PackageArchiveOptions archive;
        archive.cancelToken = options_.cancelToken;
        archive.threads = options_.compressionThreads;
        archive.onUnreadable = [&](const PackageArchiveEntry& e, int) {
            warnings_.push_back("Skipped '" + lastComponent(e.source) + "' (could not be read).");
        };
        const std::size_t manifestPart = statuses_.size() - 1;
        const std::size_t lastContentPart = parts.size() >= 2 ? parts[parts.size() - 2] : 0;
        archive.onProgress = [&](const PackageArchiveProgress& p) {
            std::size_t part = p.entry < parts.size() ? parts[p.entry] : manifestPart;
            part = shownPart == SIZE_MAX ? part : std::max(part, shownPart);
            // "Compressing" while the last part's final pieces finish.
            const bool nowCompressing =
                part == manifestPart || (p.lastPiecesTaken && part >= lastContentPart);
            const auto now = Clock::now();
            if (part == shownPart && nowCompressing == compressing &&
                now - lastReport < kReportInterval) {
                return;
            }
            lastReport = now;
            const std::uint64_t done = std::min(p.dataBytesDone, planned);
            fraction = std::max(fraction, kPackingShare * static_cast<double>(done) / divisor);
            if (!compressing) {
                // Every part is shown in order, also one that planned no entry
                // (a plug-in whose bundle is gone).
                const std::size_t upTo = nowCompressing ? manifestPart : part;
                for (std::size_t k = shownPart == SIZE_MAX ? 0 : shownPart + 1; k < upTo; ++k) {
                    publish(fraction, std::min(done, estimate), estimate, statuses_[k]);
                }
            }
            shownPart = nowCompressing ? manifestPart : part;
            compressing = compressing || nowCompressing;
            if (compressing) {
                publish(fraction, done, std::max(planned, estimate), kCompressingStatus);
            } else {
                publish(fraction, std::min(done, estimate), estimate, statuses_[part]);
            }
        };
        const PartialPackage partial(options_.destinationURL);
        try {
            writePackageArchive(entries, partial.path(), archive);
        } catch (const PackageArchiveError& error) {
            throw PackageExportError(kPackageArchiveErrorCode, archiveFailure(error, options_.destinationURL));
        }
        checkCancelled();
        refuseUnusableDestination(options_.destinationURL);
        if (::rename(partial.path().c_str(), options_.destinationURL.c_str()) != 0) {
            const int error = errno;
            throw PackageExportError(kPackageArchiveErrorCode,
                                     "Could not create .tessavox package: " +
                                         quotedName(options_.destinationURL) + ": " +
                                         std::strerror(error));
        }
        if (options_.onProgress) {
            options_.onProgress(PackageExportProgress{1.0, planned, std::max(planned, estimate),
                                                      "Package ready!"});
        }
        return {options_.destinationURL, deduplicatedWarnings(warnings_)};
    }

    void publish(double fraction, std::uint64_t done, std::uint64_t total,
                 const std::string& status) const {
        if (options_.onProgress) {
            options_.onProgress(PackageExportProgress{fraction, done, total, status});
        }
    }

    const PackageExportOptions& options_;
    const std::string macHome_;
    PackagePlan plan_;
    std::vector<std::string> statuses_;  // per part
    std::vector<std::string> warnings_;
    std::set<std::string> copiedPairs_;
};

}  // namespace

PackageExportResult createTessavoxArchiveSync(const PackageExportOptions& options) {
    if (options.viaStagingFolder) {
        ExportWorker worker(options);
        return worker.run();
    }
    PlannedExportWorker worker(options);
    return worker.run();
}

std::string suggestedPackageFilename(const std::vector<DiscoveredMacPlugin>& plugins) {
    if (plugins.size() == 1) {
        return text::replacingAll(plugins.front().displayName, "/", "-") + "." +
               std::string(proto::packageExtension);
    }
    return "Tessavox-" + std::to_string(plugins.size()) + "-Plugins." +
           std::string(proto::packageExtension);
}

}  // namespace tessavox
