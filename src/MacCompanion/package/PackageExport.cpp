#include "MacCompanion/package/PackageExport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "MacCompanion/outbound/TransferWarnings.hpp"
#include "MacCompanion/package/PackageArchiveWriter.hpp"
#include "MacCompanion/package/PackageExportParts.hpp"
#include "MacCompanion/package/PackagePlan.hpp"
#include "MacCompanion/package/StagedPackageExport.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"
#include "MacCompanion/platform/Text.hpp"
#include "SharedTransfer/PackageManifest.hpp"
#include "SharedTransfer/PathRules.hpp"

namespace tessavox {
namespace packageexport {
namespace {

namespace fs = std::filesystem;
namespace proto = TessavoxTransferProtocol;
using proto::TransferRoot;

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
            entry.mtime = systemcalls::modificationTime(st).tv_sec;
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
        moveIntoPlace(partial.path(), options_.destinationURL);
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
}  // namespace packageexport

PackageExportResult createTessavoxArchiveSync(const PackageExportOptions& options) {
    if (options.viaStagingFolder) {
        return exportThroughStagingFolder(options);
    }
    packageexport::PlannedExportWorker worker(options);
    return worker.run();
}

std::string suggestedPackageFilename(const std::vector<DiscoveredMacPlugin>& plugins) {
    if (plugins.size() == 1) {
        return text::replacingAll(plugins.front().displayName, "/", "-") + "." +
               std::string(TessavoxTransferProtocol::packageExtension);
    }
    return "Tessavox-" + std::to_string(plugins.size()) + "-Plugins." +
           std::string(TessavoxTransferProtocol::packageExtension);
}

}  // namespace tessavox
