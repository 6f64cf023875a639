#pragma once
// The vendor rules of the companion-folder discovery, kept as data: an ordered
// list of rule groups, each a condition on the match text and the folders it
// offers. Groups whose folders depend on the plug-in (u-he, Spectrasonics,
// Arturia, KORG, XLN Audio) name a small function that states them through a
// VendorFolderSink; the engine (CompanionAssets.cpp) owns every file-system
// access and the adding step. The table is immutable after its first use and
// may be read from any thread.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/assets/CompanionAssets.hpp"

namespace tessavox {

// Auto-include limits (decimal bytes): a folder above its limit is listed unticked.
inline constexpr std::uint64_t kDefaultAutoIncludeLimit = 2'500'000'000;
inline constexpr std::uint64_t kLargeLibraryAutoIncludeLimit = 4'000'000'000;
inline constexpr std::uint64_t kSampleLibraryAutoIncludeLimit = 1'500'000'000;
inline constexpr std::uint64_t kSmallAutoIncludeLimit = 500'000'000;

// One folder offered through the adding step. `macPath` is as the Mac sees it:
// "/Library/…", "/Users/Shared/…" or "~/…".
struct VendorFolder {
    std::string_view title;
    std::string_view macPath;
    std::string_view destSubpath;
    std::uint64_t autoIncludeMaxBytes = kDefaultAutoIncludeLimit;
    bool preserveExisting = false;
};

// A composite entry of single files without which an engine does not start; it
// is always ticked, whatever its size.
struct CoreEngineGate {
    std::string_view title;
    std::string_view rootMacPath;  // the files are relative to it
    std::string_view destRoot;     // each file lands at destRoot + "/" + its relative path
    std::span<const std::string_view> relativePaths;
    // A zero-byte (or unreadable-size) file is accepted only when its relative
    // path ends with this: an empty version file is still a valid marker.
    std::string_view zeroSizeAllowedSuffix;
};

// What a special group may do. Implemented by the engine for one call.
class VendorFolderSink {
  public:
    virtual ~VendorFolderSink() = default;
    // The adding step for a Mac path.
    virtual void add(const VendorFolder& folder) = 0;
    // The adding step for a folder already located on this machine (an index
    // hit); default limit, preserve false.
    virtual void addLocal(std::string_view title, const std::filesystem::path& url,
                          std::string_view destSubpath) = 0;
    virtual void addCoreEngineGate(const CoreEngineGate& gate) = 0;
    [[nodiscard]] virtual bool exists(std::string_view macPath) const = 0;
};

// What a rule group sees of the plug-in.
struct VendorMatch {
    std::string_view matchText;  // display name, bundle name, bundle id; lower-cased
    const CompanionAssetQuery& query;

    [[nodiscard]] bool contains(std::string_view key) const;
};

// Holds when at least one of `anyOf` and none of `noneOf` is in the match text.
struct VendorClause {
    std::vector<std::string_view> anyOf;
    std::vector<std::string_view> noneOf;
};

// Holds when any of its clauses holds.
struct VendorCondition {
    std::vector<VendorClause> clauses;

    [[nodiscard]] bool holds(const VendorMatch& match) const;
};

using VendorSpecialGroup = void (*)(const VendorMatch& match, VendorFolderSink& sink);

struct VendorRuleGroup {
    VendorCondition when;
    std::vector<VendorFolder> folders{};   // offered in order
    VendorSpecialGroup special = nullptr;  // or the folders come from this
};

// Tested top to bottom; only the first group whose condition holds applies.
const std::vector<VendorRuleGroup>& vendorRuleGroups();

}  // namespace tessavox
