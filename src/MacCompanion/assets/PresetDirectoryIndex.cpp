/*
 * Lists the preset roots on disk and files what it finds in lookup tables. The system root and
 * then the user's are read two levels deep: a first-level folder is filed under its own key, and
 * its sub-folders under the pair of both keys. The Arturia root is read one level deep into a
 * separate table. Every key comes from normalizeKey, so a lookup must pass its names through the
 * same function to match.
 */
#include "MacCompanion/assets/PresetDirectoryIndex.hpp"

#include <array>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/Text.hpp"

namespace tessavox {
namespace {

// Company-form suffixes makers add to folder names but not to plug-in vendor
// names. Removed in this order, so ", llc" goes before " llc" can leave a comma.
constexpr std::array<std::string_view, 10> kCompanySuffixes{
    ", llc", " llc", ", inc.", ", inc", " inc.", " inc", " ltd.", " ltd", " gmbh", " co."};

// An entry whose attributes could not be read counts as no folder.
bool isReadableFolder(const paths::DirectoryEntry& entry) {
    return entry.attributesRead && entry.isDirectory;
}

void indexPresetRoot(const std::filesystem::path& root, bool isUserHome,
                     PresetDirectoryIndex& index) {
    const auto vendors = paths::listDirectory(root);
    if (!vendors) {
        return;
    }
    for (const auto& vendor : *vendors) {
        if (!isReadableFolder(vendor)) {
            continue;
        }
        const std::string vendorKey = PresetDirectoryIndex::normalizeKey(vendor.name);
        // A name of punctuation alone gives an empty key; skipping it also leaves out its
        // sub-folders.
        if (vendorKey.empty()) {
            continue;
        }
        // Filed before the folder is listed, so one that cannot be listed still has its direct
        // entry. Names sharing a key are all kept.
        index.byDirectFolder[vendorKey].push_back({"", vendor.name, vendor.path, isUserHome});

        const auto plugins = paths::listDirectory(vendor.path);
        if (!plugins) {
            continue;
        }
        for (const auto& plugin : *plugins) {
            if (!isReadableFolder(plugin)) {
                continue;
            }
            const std::string pluginKey = PresetDirectoryIndex::normalizeKey(plugin.name);
            if (pluginKey.empty()) {
                continue;
            }
            index.byVendorAndPlugin[vendorKey][pluginKey].push_back(
                {vendor.name, plugin.name, plugin.path, isUserHome});
        }
    }
}

void indexArturiaRoot(const std::filesystem::path& root, PresetDirectoryIndex& index) {
    const auto folders = paths::listDirectory(root);
    if (!folders) {
        return;
    }
    for (const auto& folder : *folders) {
        if (!isReadableFolder(folder)) {
            continue;
        }
        const std::string key = PresetDirectoryIndex::normalizeKey(folder.name);
        if (!key.empty()) {
            // try_emplace keeps the first folder listed under a shared key.
            index.arturiaPresetsByNorm.try_emplace(
                key, PresetDirectoryIndex::NamedFolder{folder.name, folder.path});
        }
    }
}

}  // namespace

// "Acme, Inc." becomes "acme, inc.", loses ", inc." and ends as "acme".
std::string PresetDirectoryIndex::normalizeKey(std::string_view s) {
    std::string lowered = text::lowercased(s);
    for (const auto suffix : kCompanySuffixes) {
        lowered = text::replacingAll(lowered, suffix, "");
    }
    // Decoded first so that a letter outside ASCII is tested whole, not byte by byte.
    std::u32string kept;
    for (const char32_t c : text::toUtf32(lowered)) {
        if (text::isAlphanumeric(c)) {
            kept.push_back(c);
        }
    }
    return text::toUtf8(kept);
}

PresetDirectoryIndex PresetDirectoryIndex::build(const HostEnvironment& env) {
    PresetDirectoryIndex index;
    // System before user: under a shared key, system entries come first.
    indexPresetRoot(env.resolve("/Library/Audio/Presets"), false, index);
    // Without a home folder the relative path would name a folder under the
    // working directory, which is no preset root.
    if (!env.home.empty()) {
        indexPresetRoot(env.home / "Library/Audio/Presets", true, index);
    }
    indexArturiaRoot(env.resolve("/Library/Arturia/Presets"), index);
    return index;
}

}  // namespace tessavox
