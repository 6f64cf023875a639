#include "MacCompanion/assets/ReceiptAssets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using MacPluginScanner::discoverFoldersViaPkgutil;
using MacPluginScanner::discoverReceiptAssetsLazily;

constexpr const char* kBundleMacPath = "/Library/Audio/Plug-Ins/VST3/Foo.vst3";
constexpr const char* kPackageID = "com.foo.plugins.pkg";

// The receipt database of one package, answered by a stand-in for the package
// tool. An absent answer makes the tool fail for that argument list; a
// different bundle path or package identifier fails too, so the tests also
// check what the code asks.
struct Receipt {
    std::optional<std::string> fileInfo;
    std::optional<std::string> files;
    std::optional<std::string> pkgInfo;
};

class ReceiptAssetsTest : public ::testing::Test {
  protected:
    void installFakePkgutil(const Receipt& receipt) {
        const fs::path dir = layout.base() / "tools";
        fs::create_directories(dir);
        const auto answer = [&](const char* name, const std::optional<std::string>& text) {
            if (text) {
                std::ofstream(dir / name, std::ios::binary) << *text;
            }
        };
        answer("file-info", receipt.fileInfo);
        answer("files", receipt.files);
        answer("pkg-info", receipt.pkgInfo);
        const std::string d = dir.string();
        const fs::path script = dir / "pkgutil";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s|%s\\n' \"$1\" \"$2\" >> '" << d << "/calls'\n"
                              << "answer() { [ \"$2\" = \"$1\" ] && [ -f '" << d
                              << "/'$3 ] && exec cat '" << d << "/'$3; exit 1; }\n"
                              << "case \"$1\" in\n"
                              << "  --file-info) answer '" << kBundleMacPath
                              << "' \"$2\" file-info ;;\n"
                              << "  --files) answer '" << kPackageID << "' \"$2\" files ;;\n"
                              << "  --pkg-info) answer '" << kPackageID << "' \"$2\" pkg-info ;;\n"
                              << "esac\nexit 1\n";
        fs::permissions(script, fs::perms(0755));
        layout.env().tools.pkgutil = script;
    }

    bool toolWasRun() const { return fs::exists(layout.base() / "tools" / "calls"); }

    std::vector<ReceiptFolderCandidate> discover() {
        auto found = discoverFoldersViaPkgutil(layout.env(), layout.path(kBundleMacPath));
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.destSubpath < b.destSubpath; });
        return found;
    }

    fixtures::FakeMacLayout layout;
};

std::string fileInfoFor(const std::string& pkgid) {
    return std::string("volume: /\npath: ") + kBundleMacPath + "\n\n" + pkgid;
}

TEST_F(ReceiptAssetsTest, CandidatesFromReceipts) {
    struct Case {
        const char* name;
        Receipt receipt;
        std::vector<ReceiptFolderCandidate> expected;
    };
    const std::string pkgidLine = std::string("pkgid: ") + kPackageID + "\t\n";
    const Case cases[] = {
        {"root location, one candidate however many files",
         {fileInfoFor(pkgidLine),
          "Library/Application Support/Foo/Bar/data.bin\nLibrary/Application Support/Foo/x\n"
          "Library/Application Support/Foo\n",
          "package-id: " + std::string(kPackageID) + "\nlocation: /\n"},
         {{"/Library/Application Support/Foo", "Application Support/Foo", "Support & Skins"}}},
        {"relative location without leading slash",
         {fileInfoFor(pkgidLine), "Foo/a.fxp\n  Foo/Bank/b.fxp  \n\n",
          "location: Library/Audio/Presets\n"},
         {{"/Library/Audio/Presets/Foo", "Audio/Presets/Foo", "Presets"}}},
        {"null location, absolute lines, all four library locations",
         {fileInfoFor("pkgid:" + std::string(kPackageID) + "\npkgid: com.other.pkg\n"),
          "Library/Audio/Sounds/Foo Sounds/kick.wav\n/Users/Shared/Foo Data/db.bin\n"
          "/Library/Audio/Presets/Foo/p.fxp\nLibrary/Application Support/Foo/s.bin\n"
          "Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Info.plist\n",
          "location: (null)\n"},
         {{"/Library/Application Support/Foo", "Application Support/Foo", "Support & Skins"},
          {"/Library/Audio/Presets/Foo", "Audio/Presets/Foo", "Presets"},
          {"/Library/Audio/Sounds/Foo Sounds", "Audio/Sounds/Foo Sounds", "Sounds & Samples"},
          {"/Users/Shared/Foo Data", "Shared/Foo Data", "Shared Library"}}},
        {"protection and host-maker folders never offered",
         {fileInfoFor(pkgidLine),
          "Library/Application Support/PACE/a\nLibrary/Application Support/Avid/b\n"
          "Library/Application Support/Digidesign/c\nLibrary/Application Support/iLok Tools/d\n"
          "Library/Application Support/MyPaceLib/e\nLibrary/Application Support/Foo/f\n",
          "location: /\n"},
         {{"/Library/Application Support/Foo", "Application Support/Foo", "Support & Skins"}}},
        {"missing folders, files and dot components left out",
         {fileInfoFor(pkgidLine),
          "Library/Audio/Presets/Gone/a\nUsers/Shared/readme.txt\n"
          "Library/Audio/Presets/../Sounds/x\nLibrary/Audio/Presets/./Foo/y\n",
          std::nullopt},
         {}},
        {"no receipt for the bundle", {std::nullopt, "Foo/a\n", "location: /\n"}, {}},
        {"file info without package id", {"volume: /\n", "Foo/a\n", "location: /\n"}, {}},
        {"empty package id", {fileInfoFor("pkgid: \t\n"), "Foo/a\n", "location: /\n"}, {}},
        {"file list fails", {fileInfoFor(pkgidLine), std::nullopt, "location: /\n"}, {}},
    };
    layout.makeFolder("/Library/Application Support/Foo/Bar");
    layout.makeFolder("/Library/Application Support/PACE");
    layout.makeFolder("/Library/Application Support/Avid");
    layout.makeFolder("/Library/Application Support/Digidesign");
    layout.makeFolder("/Library/Application Support/iLok Tools");
    layout.makeFolder("/Library/Application Support/MyPaceLib");
    layout.makeFolder("/Library/Audio/Presets/Foo");
    layout.makeFolder("/Library/Audio/Sounds/Foo Sounds");
    layout.makeFolder("/Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents");
    layout.makeFolder("/Users/Shared/Foo Data");
    layout.writeFile("/Users/Shared/readme.txt", "hi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(layout.base() / "tools");
        installFakePkgutil(c.receipt);
        EXPECT_EQ(discover(), c.expected);
    }
}

DiscoveredAssetFolder offered(const std::string& dest) {
    DiscoveredAssetFolder f;
    f.destinationLibrarySubpath = dest;
    return f;
}

TEST_F(ReceiptAssetsTest, LazyPathAddsOnlyFoldersNotYetOfferedThatHoldFiles) {
    layout.writeFile("/Library/Audio/Presets/Foo/a.fxp", "12345");
    layout.writeFile("/Library/Application Support/Foo/Skins/s.png", "123");
    layout.makeFolder("/Library/Audio/Sounds/Foo/empty/inside");
    installFakePkgutil({fileInfoFor(std::string("pkgid: ") + kPackageID + "\n"),
                        "Library/Audio/Presets/Foo/a.fxp\n"
                        "Library/Application Support/Foo/Skins/s.png\n"
                        "Library/Audio/Sounds/Foo/empty/inside/gone.wav\n",
                        "location: /\n"});
    DiscoveredMacPlugin plugin;
    plugin.bundleURL = layout.path(kBundleMacPath);
    plugin.assetFolders = {offered("audio/PRESETS/foo")};

    const auto found = discoverReceiptAssetsLazily(layout.env(), plugin);

    const fs::path source = layout.path("/Library/Application Support/Foo");
    DiscoveredAssetFolder expected;
    expected.id = "pkgutil|" + source.string() + "->Application Support/Foo";
    expected.title = "Support & Skins";
    expected.sourceURL = source;
    expected.destinationLibrarySubpath = "Application Support/Foo";
    expected.sizeBytes = 3;
    expected.fileCount = 1;
    expected.fileCountCapped = false;
    expected.isIncluded = true;
    expected.preserveExistingFiles = false;
    EXPECT_EQ(found, std::vector<DiscoveredAssetFolder>{expected});
}

TEST_F(ReceiptAssetsTest, DroppedInstallerPluginNeverRunsTheTool) {
    layout.writeFile("/Library/Audio/Presets/Foo/a.fxp", "1");
    installFakePkgutil({fileInfoFor(std::string("pkgid: ") + kPackageID + "\n"),
                        "Library/Audio/Presets/Foo/a.fxp\n", "location: /\n"});
    DiscoveredMacPlugin plugin;
    plugin.bundleURL = layout.path(kBundleMacPath);
    plugin.fromInstallerName = "Foo Installer.pkg";

    EXPECT_TRUE(discoverReceiptAssetsLazily(layout.env(), plugin).empty());
    EXPECT_FALSE(toolWasRun());

    // The same plug-in installed does get the folder: the fake answers.
    plugin.fromInstallerName.reset();
    EXPECT_EQ(discoverReceiptAssetsLazily(layout.env(), plugin).size(), 1u);
    EXPECT_TRUE(toolWasRun());
}

}  // namespace
}  // namespace tessavox
