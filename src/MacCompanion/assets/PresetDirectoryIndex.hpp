#pragma once
// Index of the preset folders under "/Library/Audio/Presets", the user's
// "~/Library/Audio/Presets" and "/Library/Arturia/Presets", keyed by normalized
// names. Built once per scan, immutable afterwards: any number of threads may
// read it without locking.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

struct PresetDirectoryIndex {
    struct Entry {
        std::string vendorDir;  // empty for an entry of byDirectFolder
        std::string pluginDir;
        std::filesystem::path url;
        bool isUserHome = false;

        bool operator==(const Entry&) const = default;
    };
    struct NamedFolder {
        std::string name;
        std::filesystem::path url;

        bool operator==(const NamedFolder&) const = default;
    };

    std::map<std::string, std::map<std::string, std::vector<Entry>>> byVendorAndPlugin;
    std::map<std::string, std::vector<Entry>> byDirectFolder;
    std::map<std::string, NamedFolder> arturiaPresetsByNorm;

    // Never fails; unreadable parts are left out.
    static PresetDirectoryIndex build(const HostEnvironment& env);
    // Lower-case, drop company suffixes (", llc", " inc", " gmbh", …), keep only
    // letters, marks and digits.
    static std::string normalizeKey(std::string_view s);
};

}  // namespace tessavox
