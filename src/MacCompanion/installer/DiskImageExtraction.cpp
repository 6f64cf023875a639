#include "MacCompanion/installer/DiskImageExtraction.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "MacCompanion/platform/RunTool.hpp"
#include "MacCompanion/platform/Uuid.hpp"

namespace tessavox {
namespace fs = std::filesystem;

namespace {

// 7-Zip opens a partition map or a UDIF image with a single file system on
// its own; with several it lists the partitions as files instead, and each
// one is then opened in turn. Real images nest at most twice (UDIF, GPT).
constexpr int kMaxPartitionLevels = 3;

// What "7zz l -slt" says: the archive types it went through, outermost
// first, and the entries of the innermost. 7-Zip prints control characters in
// names as "_", so a name cannot fake a line; injected lines elsewhere could
// only add entries and bytes.
struct Listing {
    std::vector<std::string> types;
    std::vector<std::string> topLevelNames;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

std::string_view after(std::string_view line, std::string_view prefix) {
    return line.substr(prefix.size());
}

// Longest line of the listing taken whole; a longer one (a path no volume
// can hold) is cut, which can only make its entry count, never vanish.
constexpr std::size_t kMaxListingLine = 64 * 1024;
constexpr std::size_t kMaxTopLevelNames = 64;

void takeListingLine(std::string_view line, Listing& listing, bool& inEntries) {
    if (!inEntries) {
        if (line == "----------") {
            inEntries = true;
        } else if (line.starts_with("Type = ")) {
            listing.types.emplace_back(after(line, "Type = "));
        }
    } else if (line.starts_with("Path = ")) {
        ++listing.entries;
        // Only a partition map's few names are ever looked at.
        if (after(line, "Path = ").find('/') == std::string_view::npos &&
            listing.topLevelNames.size() < kMaxTopLevelNames) {
            listing.topLevelNames.emplace_back(after(line, "Path = "));
        }
    } else if (line.starts_with("Size = ") && line.size() > 7) {
        const std::string_view digits = after(line, "Size = ");
        std::uint64_t size = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) {
            size = std::numeric_limits<std::uint64_t>::max();  // too large to count
        }
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        listing.bytes = size > kMax - listing.bytes ? kMax : listing.bytes + size;
    }
}

// The listing is read line by line as 7-Zip prints it: a hostile image may
// list millions of entries, and its text is never held whole.
std::optional<Listing> listImage(const HostEnvironment& env, const fs::path& image,
                                 const std::atomic<bool>* stop) {
    Listing listing;
    bool inEntries = false;
    std::string line;
    bool lineCut = false;
    runToolStreaming(env.tools.sevenZip, {"l", "-slt", "--", image.string()}, [&](std::string_view piece) {
        while (!piece.empty()) {
            const std::size_t end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            if (!lineCut) {
                const std::size_t room = kMaxListingLine - std::min(kMaxListingLine, line.size());
                line.append(part.substr(0, room));
                lineCut = part.size() > room;
            }
            if (end == std::string_view::npos) {
                return;
            }
            takeListingLine(line, listing, inEntries);
            line.clear();
            lineCut = false;
            piece.remove_prefix(end + 1);
        }
    }, stop);
    if (!line.empty()) {
        takeListingLine(line, listing, inEntries);
    }
    if (!inEntries) {
        return std::nullopt;
    }
    return listing;
}

bool isPartitionMap(const Listing& listing) {
    static const std::string_view kMaps[] = {"Dmg", "GPT", "APM", "MBR"};
    return !listing.types.empty() &&
           std::find(std::begin(kMaps), std::end(kMaps), listing.types.back()) != std::end(kMaps);
}

// 7-Zip names partitions after their file system ("4.hfs", "0.disk image.hfsx").
std::optional<fs::path> firstVolumePartition(const Listing& listing, const fs::path& folder) {
    static const std::string_view kVolumes[] = {"hfs", "hfsx", "apfs", "iso", "ufs"};
    for (const std::string& name : listing.topLevelNames) {
        const std::size_t dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::error_code ec;
        if (std::find(std::begin(kVolumes), std::end(kVolumes), ext) == std::end(kVolumes) ||
            !fs::is_regular_file(fs::symlink_status(folder / name, ec))) {
            continue;
        }
        // A fixed name: 7-Zip would expand "*" and "?" in the partition's own.
        const fs::path renamed = folder / ("volume." + ext);
        fs::rename(folder / name, renamed, ec);
        return ec ? std::nullopt : std::optional<fs::path>(renamed);
    }
    return std::nullopt;
}

// Exit status 2 also covers entries 7-Zip refused (links leaving the folder,
// names it could not create), so what came out decides.
bool extractInto(const HostEnvironment& env, const fs::path& image, const fs::path& folder,
                 const std::atomic<bool>* stop) {
    const ToolResult r =
        runToolCapturing(env.tools.sevenZip,
                         {"x", "-snld", "-sns-", "-y", "-bso0", "-bsp0", "-o" + folder.string(), "--",
                          image.string()},
                         stop);
    std::error_code ec;
    const bool anythingOut = fs::directory_iterator(folder, ec) != fs::directory_iterator();
    return !ec && (anythingOut || r.exitStatus == 0);
}

bool linkStaysInside(const fs::path& root, const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        return false;
    }
    const fs::path resolved =
        (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
    const fs::path inside = resolved.lexically_relative(root);
    return !inside.empty() && *inside.begin() != "..";
}

// Keeps regular files, folders and links that stay inside `root`, without
// following any link; clears set-id and sticky bits. False when the tree
// cannot be walked or cleaned completely.
bool sanitizeTree(const fs::path& root) {
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!linkStaysInside(root, p)) {
                doomed.push_back(p);
            }
        } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            doomed.push_back(p);
        } else if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 &&
                   ::chmod(p.c_str(), st.st_mode & 0777) != 0) {
            return false;
        }
    }
    if (ec) {
        return false;
    }
    for (const fs::path& p : doomed) {
        if (!fs::remove(p, ec)) {
            return false;
        }
    }
    return true;
}

// Everything an extraction wrote; removed unless handed to the caller.
class ScratchPaths {
  public:
    ScratchPaths() = default;
    ScratchPaths(const ScratchPaths&) = delete;
    ScratchPaths& operator=(const ScratchPaths&) = delete;
    ~ScratchPaths() {
        for (const fs::path& p : paths_) {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }
    fs::path newFolder(const fs::path& workDir) {
        paths_.push_back(workDir / ("dmg_" + makeUUIDString()));
        fs::create_directory(paths_.back());
        return paths_.back();
    }
    void add(fs::path p) { paths_.push_back(std::move(p)); }
    void release(const fs::path& p) { std::erase(paths_, p); }

  private:
    std::vector<fs::path> paths_;
};

// The HFS+ reader puts the volume's files below one folder named after the
// volume; a mount point holds them directly.
std::optional<fs::path> hoistVolumeFolder(const fs::path& folder, const fs::path& workDir,
                                          ScratchPaths& scratch) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || it == fs::directory_iterator() || !it->is_directory(ec) || it->is_symlink(ec)) {
        return folder;
    }
    const fs::path inner = it->path();
    if (it.increment(ec); ec || it != fs::directory_iterator()) {
        return folder;
    }
    const fs::path hoisted = workDir / ("dmg_" + makeUUIDString());
    fs::rename(inner, hoisted, ec);
    if (ec) {
        return std::nullopt;
    }
    scratch.add(hoisted);
    return hoisted;
}

}  // namespace

std::optional<fs::path> extractDiskImage(const HostEnvironment& env, const fs::path& image,
                                         const fs::path& workDir, ExtractionBudget& budget) {
    const fs::path work = fs::absolute(workDir).lexically_normal();
    ScratchPaths scratch;
    fs::path source = fs::absolute(image);
    // 7-Zip expands "*" and "?" in archive names, which would open siblings too.
    if (source.string().find_first_of("*?") != std::string::npos) {
        const fs::path link = work / ("dmg_" + makeUUIDString() + ".dmg");
        scratch.add(link);
        fs::create_symlink(source, link);
        source = link;
    }
    for (int level = 0; level <= kMaxPartitionLevels; ++level) {
        const std::optional<Listing> listing = listImage(env, source, budget.cancelFlag());
        if (!listing) {
            return std::nullopt;
        }
        if (!budget.fits(listing->entries, listing->bytes)) {
            budget.fail();
        }
        budget.chargeEntries(listing->entries);
        budget.chargeBytes(listing->bytes);
        const fs::path folder = scratch.newFolder(work);
        if (!extractInto(env, source, folder, budget.cancelFlag())) {
            return std::nullopt;
        }
        if (isPartitionMap(*listing)) {
            const std::optional<fs::path> partition = firstVolumePartition(*listing, folder);
            if (!partition) {
                return std::nullopt;
            }
            source = *partition;
            continue;
        }
        const bool hfs = !listing->types.empty() && listing->types.back() == "HFS";
        const std::optional<fs::path> volume =
            hfs ? hoistVolumeFolder(folder, work, scratch) : std::optional<fs::path>(folder);
        if (!volume || !sanitizeTree(*volume)) {
            return std::nullopt;
        }
        scratch.release(*volume);
        return volume;
    }
    return std::nullopt;
}

}  // namespace tessavox
