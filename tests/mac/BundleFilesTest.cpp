// The files a Mac build puts into the bundle, checked here where no Mac build
// runs: the configured Info.plist, the entitlements and the icon.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/package/PackageExport.hpp"
#include "SharedTransfer/TransferProtocol.hpp"
#include "support/CatalogueRecords.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = TESSAVOX_SOURCE_DIR;

fs::path binaryDir() {
    const char* dir = std::getenv("TESSAVOX_BINARY_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path(".");
}

json readPlist(const fs::path& file) {
    auto dict = readPropertyListDictionary(file);
    if (!dict) {
        ADD_FAILURE() << file << " is not a property list with a dictionary at its root";
        return json::object();
    }
    return *dict;
}

json infoPlist() { return readPlist(binaryDir() / "packaging" / "Info.plist"); }

// The deployment target of the `mac` preset, the one the bundle is built for.
std::string presetDeploymentTarget() {
    const json presets = json::parse(fixtures::readFileBytes(kSource / "CMakePresets.json"));
    for (const auto& preset : presets.at("configurePresets")) {
        if (preset.at("name") == "mac") {
            return preset.at("cacheVariables").at("CMAKE_OSX_DEPLOYMENT_TARGET").get<std::string>();
        }
    }
    return {};
}

TEST(InfoPlist, HoldsEveryKeyWithItsTypeAndValue) {
    const json info = infoPlist();
    const std::map<std::string, json> expected = {
        {"CFBundleName", "Tessavox Companion"},
        {"CFBundleDisplayName", "Tessavox Companion"},
        {"CFBundleIdentifier", std::string(kBundleIdentifier)},
        {"CFBundleExecutable", "tessavox-companion"},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleShortVersionString", TESSAVOX_PROJECT_VERSION},
        {"CFBundleVersion", TESSAVOX_PROJECT_VERSION},
        {"CFBundleIconFile", "TessavoxCompanion.icns"},
        {"LSMinimumSystemVersion", presetDeploymentTarget()},
        {"LSApplicationCategoryType", "public.app-category.music"},
        {"NSPrincipalClass", "NSApplication"},
        {"NSHighResolutionCapable", true},
        {"NSBonjourServices", json::array({std::string(TessavoxTransferProtocol::bonjourServiceType)})},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(info.contains(key));
        // json compares types too: "true" the string is not true the boolean.
        EXPECT_EQ(info.at(key), value);
    }
    EXPECT_TRUE(fs::is_regular_file(kSource / "packaging/icon/TessavoxCompanion.icns"));

    // macOS 15 shows this sentence when it asks for the Local Network permission.
    ASSERT_TRUE(info.at("NSLocalNetworkUsageDescription").is_string());
    const std::string why = info.at("NSLocalNetworkUsageDescription");
    EXPECT_TRUE(why.ends_with(".")) << why;
    EXPECT_EQ(why.find(". "), std::string::npos) << "one sentence: " << why;
    EXPECT_NE(why.find("iPad or iPhone"), std::string::npos) << why;
}

// Homebrew's Qt needs macOS 13 at least; the README says what the preset says.
TEST(InfoPlist, MinimumSystemIsTheOneThePresetAndReadmeName) {
    const std::string minimum = presetDeploymentTarget();
    ASSERT_FALSE(minimum.empty());
    EXPECT_GE(std::stoi(minimum), 13);
    EXPECT_NE(fixtures::readFileBytes(kSource / "README.md").find("deployment target " + minimum),
              std::string::npos);
}

// The universal release is built by other presets, with libraries vcpkg builds
// for a minimum of its own: a half or a library built for a newer macOS would
// not start where the Info.plist says it does.
TEST(InfoPlist, EveryMacBuildAndItsLibrariesNameTheSameMinimum) {
    const std::string minimum = presetDeploymentTarget();
    ASSERT_FALSE(minimum.empty());
    const json presets = json::parse(fixtures::readFileBytes(kSource / "CMakePresets.json"));
    std::set<std::string> naming;
    for (const auto& preset : presets.at("configurePresets")) {
        const json& variables = preset.value("cacheVariables", json::object());
        if (variables.contains("CMAKE_OSX_DEPLOYMENT_TARGET")) {
            naming.insert(preset.at("name").get<std::string>());
            EXPECT_EQ(variables.at("CMAKE_OSX_DEPLOYMENT_TARGET"), minimum) << preset.at("name");
        }
    }
    EXPECT_EQ(naming, (std::set<std::string>{"mac", "mac-universal-half"}));

    std::set<std::string> triplets;
    for (const auto& entry : fs::directory_iterator(kSource / "packaging/macos/vcpkg/triplets")) {
        triplets.insert(entry.path().filename().string());
        const std::string declaration = "set(VCPKG_OSX_DEPLOYMENT_TARGET " + minimum + ")";
        EXPECT_NE(fixtures::readFileBytes(entry.path()).find(declaration), std::string::npos)
            << entry.path();
    }
    EXPECT_EQ(triplets, (std::set<std::string>{"arm64-osx-14.cmake", "x64-osx-14.cmake"}));
}

// Finder shows a written package as ours and as a ZIP archive: the declared
// extension is the one the exporter writes, and what it writes is a ZIP.
TEST(InfoPlist, DeclaresThePackageTypeTheExporterWrites) {
    const json types = infoPlist().value("UTExportedTypeDeclarations", json::array());
    ASSERT_EQ(types.size(), 1U);
    const json& type = types[0];
    EXPECT_EQ(type.at("UTTypeConformsTo"), json::array({"public.zip-archive"}));
    const json extensions = type.at("UTTypeTagSpecification").at("public.filename-extension");
    ASSERT_EQ(extensions, json::array({std::string(TessavoxTransferProtocol::packageExtension)}));

    fixtures::FakeMacLayout layout;
    const char* bundle = "/Library/Audio/Plug-Ins/VST3/Foo.vst3";
    layout.writeFile(std::string(bundle) + "/Contents/MacOS/Foo", "binary");
    const std::vector plugins = {fixtures::pluginAt("Foo", layout.path(bundle))};
    PackageExportOptions options;
    options.plugins = plugins;
    options.macName = "Studio Mac";
    options.destinationURL = layout.base() / suggestedPackageFilename(plugins);
    options.env = layout.env();
    const auto written = createTessavoxArchiveSync(options).url;
    EXPECT_EQ(written.extension().string(), "." + extensions[0].get<std::string>());
    EXPECT_EQ(fixtures::readFileBytes(written).substr(0, 4), std::string("PK\x03\x04", 4));
}

// A drop on the Dock icon or Finder's "Open With" reaches the app for every
// kind of installer the unpacker takes, without making the app the default
// opener of disk images, packages or archives.
TEST(InfoPlist, OpensEveryInstallerKindAsAnAlternate) {
    // The system's own type identifiers for the kinds declared by type.
    const std::map<std::string, std::string> extensionOfType = {
        {"com.apple.disk-image-udif", "dmg"},
        {"com.apple.installer-package-archive", "pkg"},
        {"public.zip-archive", "zip"},
    };
    std::set<std::string> opened;
    const json documents = infoPlist().value("CFBundleDocumentTypes", json::array());
    for (const auto& document : documents) {
        SCOPED_TRACE(document.dump());
        EXPECT_EQ(document.value("CFBundleTypeRole", ""), "Viewer");
        EXPECT_EQ(document.value("LSHandlerRank", ""), "Alternate");
        for (const auto& type : document.value("LSItemContentTypes", json::array())) {
            ASSERT_TRUE(extensionOfType.contains(type.get<std::string>()));
            opened.insert(extensionOfType.at(type.get<std::string>()));
        }
        for (const auto& extension : document.value("CFBundleTypeExtensions", json::array())) {
            opened.insert(extension.get<std::string>());
            // Plug-ins are folders: without this Finder offers them to no app.
            if (extension == "vst3" || extension == "component") {
                EXPECT_EQ(document.value("LSTypeIsPackage", false), true);
            }
        }
    }
    EXPECT_EQ(opened, (std::set<std::string>{"dmg", "pkg", "mpkg", "zip", "vst3", "component"}));
}

// The hardened runtime is relaxed only for the QML compiler, and for the ad hoc
// build also for library validation; nothing asks for the sandbox.
TEST(Entitlements, RelaxOnlyWhatTheAppNeeds) {
    const json release = readPlist(kSource / "packaging/macos/TessavoxCompanion.entitlements");
    const json adhoc = readPlist(kSource / "packaging/macos/TessavoxCompanion-adhoc.entitlements");
    EXPECT_EQ(release, json({{"com.apple.security.cs.allow-jit", true}}));
    json expected = release;
    expected["com.apple.security.cs.disable-library-validation"] = true;
    EXPECT_EQ(adhoc, expected);
}

// ---- the icon ----

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Width and height of a PNG, or {0, 0} when the bytes are not one.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    return {bigEndian32(png, 16), bigEndian32(png, 20)};
}

// The sizes of an .iconset (16 to 512 points at 1x and 2x), by their icns types.
TEST(Icon, IcnsHoldsTheStandardSizesAsPngs) {
    const std::string icns = fixtures::readFileBytes(kSource / "packaging/icon/TessavoxCompanion.icns");
    ASSERT_GE(icns.size(), 8U);
    ASSERT_EQ(icns.substr(0, 4), "icns");
    ASSERT_EQ(bigEndian32(icns, 4), icns.size());
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::size_t at = 8; at + 8 <= icns.size();) {
        const std::uint32_t length = bigEndian32(icns, at + 4);
        ASSERT_GE(length, 8U);
        ASSERT_LE(at + length, icns.size());
        found[icns.substr(at, 4)] = pngSize(icns.substr(at + 8, length - 8));
        at += length;
    }
    const std::map<std::string, std::uint32_t> expected = {
        {"icp4", 16}, {"ic11", 32}, {"icp5", 32}, {"ic12", 64},  {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
    };
    for (const auto& [type, side] : expected) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(found.contains(type));
        EXPECT_EQ(found[type], std::make_pair(side, side));
    }
}

TEST(Icon, LinuxSizesArePngsOfTheirSize) {
    for (const std::uint32_t side : {16U, 24U, 32U, 48U, 64U, 128U, 256U, 512U}) {
        const std::string name = std::to_string(side) + "x" + std::to_string(side);
        SCOPED_TRACE(name);
        const fs::path png = kSource / "packaging/icon/hicolor" / name / "apps" / (std::string(kBundleIdentifier) + ".png");
        ASSERT_TRUE(fs::is_regular_file(png));
        EXPECT_EQ(pngSize(fixtures::readFileBytes(png)), std::make_pair(side, side));
    }
    EXPECT_TRUE(fs::is_regular_file(kSource / "packaging/icon/hicolor/scalable/apps" /
                                    (std::string(kBundleIdentifier) + ".svg")));
}

}  // namespace
}  // namespace tessavox
