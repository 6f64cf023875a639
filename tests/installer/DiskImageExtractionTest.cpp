#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "MacCompanion/installer/DiskImageExtraction.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/UdifBuilder.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;

namespace {

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

// A plug-in download in small: a bundle with a link into its own Resources,
// a framework with its usual Versions/Current links, nested folders, and a
// run of zeros long enough to fill whole chunks.
void writeSampleTree(const fs::path& t, unsigned seed) {
    writeFileBytes(t / "Read Me.txt", "Install by dragging.\n");
    writeFileBytes(t / "Foo.vst3/Contents/MacOS/Foo", noise(300'000, seed));
    writeFileBytes(t / "Foo.vst3/Contents/Resources/y", "resource");
    fs::create_symlink("../Resources/y", t / "Foo.vst3/Contents/MacOS/x");
    writeFileBytes(t / "Fw.framework/Versions/A/bin", noise(5000, seed + 1));
    fs::create_symlink("A", t / "Fw.framework/Versions/Current");
    fs::create_symlink("Versions/Current/bin", t / "Fw.framework/bin");
    writeFileBytes(t / "Presets/Bank A/Deep/pad.fxp", noise(777, seed + 2));
    writeFileBytes(t / "Samples/silence.wav", std::string(3 << 20, '\0'));
}

// Every entry below `root` without following links: folder, link target, or
// file size and content hash.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else if (it->is_regular_file()) {
            const std::string bytes = readFileBytes(it->path());
            out[rel] = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(bytes));
        } else {
            out[rel] = "special";
        }
    }
    return out;
}

UdifOptions imageOptions(UdifChunks chunks, bool zeroChunks, UdifVolumeLayout layout) {
    UdifOptions o;
    o.chunks = chunks;
    o.zeroChunks = zeroChunks;
    o.layout = layout;
    return o;
}

struct Workspace {
    FakeMacLayout layout;
    fs::path work = layout.base() / "work";
    fs::path inputs = layout.base() / "inputs";
    Workspace() {
        fs::create_directories(work);
        fs::create_directories(inputs);
    }
    [[nodiscard]] std::size_t workEntries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(work), fs::directory_iterator()));
    }
};

}  // namespace

TEST(DiskImageExtraction, EveryLayoutExtractsToTheSourceTree) {
    Workspace ws;
    writeSampleTree(ws.inputs / "tree", 1);
    writeSampleTree(ws.inputs / "other", 2);
    const auto expected = snapshot(ws.inputs / "tree");
    struct Case {
        const char* name;
        UdifOptions options;
        std::vector<fs::path> trees;
    };
    const std::vector<fs::path> one = {ws.inputs / "tree"};
    const std::vector<Case> cases = {
        {"raw", imageOptions(UdifChunks::Raw, false, UdifVolumeLayout::Hybrid), one},
        {"zlib", imageOptions(UdifChunks::Zlib, false, UdifVolumeLayout::Hybrid), one},
        {"zlib-zero", imageOptions(UdifChunks::Zlib, true, UdifVolumeLayout::Hybrid), one},
        // Files below a folder named after the volume: hoisted to the top.
        {"hfsplus", imageOptions(UdifChunks::Zlib, true, UdifVolumeLayout::HfsPlus), one},
        // Two volumes: 7-Zip opens neither by itself; the first is offered.
        {"gpt",
         imageOptions(UdifChunks::Zlib, false, UdifVolumeLayout::Gpt),
         {ws.inputs / "tree", ws.inputs / "other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = ws.inputs / (std::string(c.name) + ".dmg");
        buildDiskImage(c.trees, image, c.options);
        ExtractionBudget budget(image.filename().string());

        const auto volume = extractDiskImage(ws.layout.env(), image, ws.work, budget);

        ASSERT_TRUE(volume.has_value());
        EXPECT_EQ(volume->parent_path(), ws.work);
        EXPECT_TRUE(volume->filename().string().starts_with("dmg_"));
        EXPECT_EQ(volume->filename().string().size(), 4u + 36u);
        EXPECT_EQ(snapshot(*volume), expected);
        EXPECT_EQ(ws.workEntries(), 1u) << "scratch left behind";
        EXPECT_GE(budget.bytesUsed(), (3u << 20) + 300'000u);
        fs::remove_all(*volume);
    }
}

TEST(DiskImageExtraction, HostileImageLeavesNothingOutsideAndNoEscapingLink) {
    Workspace ws;
    const fs::path outside = ws.layout.base() / "outside";
    fs::create_directories(outside);
    const fs::path image = ws.inputs / "hostile.dmg";
    buildHostileDiskImage(ws.inputs, image, outside);
    const auto before = snapshot(ws.layout.base());
    ExtractionBudget budget("hostile.dmg");

    const auto volume = extractDiskImage(ws.layout.env(), image, ws.work, budget);

    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(readFileBytes(*volume / "keep/ok.txt"), "ok");
    EXPECT_EQ(ws.workEntries(), 1u);
    // Only regular files, folders and links that stay inside; no set-id or sticky bits.
    for (auto it = fs::recursive_directory_iterator(*volume);
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
            << it->path();
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << it->path();
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(it->path());
            const fs::path resolved =
                (target.is_absolute() ? target : it->path().parent_path() / target)
                    .lexically_normal();
            EXPECT_FALSE(resolved.lexically_relative(*volume).string().starts_with(".."))
                << it->path() << " -> " << target;
        }
    }
    // Nothing written or changed anywhere else.
    fs::remove_all(ws.work);
    fs::create_directories(ws.work);
    EXPECT_EQ(snapshot(ws.layout.base()), before);
    for (fs::path up = ws.work; up != up.root_path(); up = up.parent_path()) {
        EXPECT_FALSE(fs::exists(up.parent_path() / "escape.txt")) << up;
    }
}

// HFS+ volumes come out one folder down, below the volume's name, and 7-Zip
// rewrites absolute link targets into its own output folder. Once the volume
// folder is lifted out, those links and ones reaching back in through the
// volume's name point outside: they go, links within the volume stay.
TEST(DiskImageExtraction, LinksOnlyInsideTheOuterFolderDoNotSurviveOnHfsPlus) {
    Workspace ws;
    const fs::path t = ws.inputs / "tree";
    writeFileBytes(t / "sub/y", "y");
    fs::create_symlink("sub/y", t / "inside");
    fs::create_symlink("/etc/hosts", t / "absolute");
    fs::create_symlink("../Install/sub/y", t / "sideways");
    buildDiskImage(t, ws.inputs / "links.dmg",
                   imageOptions(UdifChunks::Zlib, false, UdifVolumeLayout::HfsPlus));
    ExtractionBudget budget("links.dmg");

    const auto volume = extractDiskImage(ws.layout.env(), ws.inputs / "links.dmg", ws.work, budget);

    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(snapshot(*volume), (std::map<std::string, std::string>{
                                     {"inside", "link:sub/y"},
                                     {"sub", "folder"},
                                     {"sub/y", snapshot(t)["sub/y"]},
                                 }));
}

TEST(DiskImageExtraction, UnreadableImagesGiveNothingAndLeaveNoFolder) {
    Workspace ws;
    writeSampleTree(ws.inputs / "tree", 3);
    buildDiskImage(ws.inputs / "tree", ws.inputs / "good.dmg");
    const std::string good = readFileBytes(ws.inputs / "good.dmg");
    writeFileBytes(ws.inputs / "garbage.dmg", noise(200'000, 4));
    writeFileBytes(ws.inputs / "truncated.dmg", good.substr(0, good.size() / 2));
    writeFileBytes(ws.inputs / "empty.dmg", "");
    HostEnvironment no7zz = ws.layout.env();
    no7zz.tools.sevenZip = ws.layout.base() / "no-such-7zz";
    const struct {
        const char* image;
        const HostEnvironment& env;
    } cases[] = {
        {"garbage.dmg", ws.layout.env()},
        {"truncated.dmg", ws.layout.env()},
        {"empty.dmg", ws.layout.env()},
        {"missing.dmg", ws.layout.env()},
        {"good.dmg", no7zz},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ExtractionBudget budget(c.image);
        EXPECT_FALSE(extractDiskImage(c.env, ws.inputs / c.image, ws.work, budget).has_value());
        EXPECT_EQ(ws.workEntries(), 0u);
    }
}

TEST(DiskImageExtraction, ImageBeyondTheBudgetIsRefusedBeforeAnythingIsWritten) {
    Workspace ws;
    writeSampleTree(ws.inputs / "tree", 5);
    buildDiskImage(ws.inputs / "tree", ws.inputs / "big.dmg");
    ExtractionLimits fewBytes;
    fewBytes.maxBytes = 1 << 20;
    ExtractionLimits fewEntries;
    fewEntries.maxEntries = 5;
    for (const ExtractionLimits& l : {fewBytes, fewEntries}) {
        ExtractionBudget budget("big.dmg", l);
        try {
            (void)extractDiskImage(ws.layout.env(), ws.inputs / "big.dmg", ws.work, budget);
            ADD_FAILURE() << "no limit error";
        } catch (const UnpackError& e) {
            EXPECT_EQ(e.code(), 4);
        }
        EXPECT_EQ(ws.workEntries(), 0u);
    }
}

// 7-Zip expands "*" and "?" in archive names; a download named so must not
// pull its siblings in.
TEST(DiskImageExtraction, WildcardInTheImageNameOpensOnlyThatImage) {
    Workspace ws;
    writeSampleTree(ws.inputs / "tree", 6);
    writeFileBytes(ws.inputs / "sibling/only-in-sibling.txt", "x");
    buildDiskImage(ws.inputs / "tree", ws.inputs / "Fo*.dmg");
    buildDiskImage(ws.inputs / "sibling", ws.inputs / "Foo.dmg");
    ExtractionBudget budget("Fo*.dmg");

    const auto volume = extractDiskImage(ws.layout.env(), ws.inputs / "Fo*.dmg", ws.work, budget);

    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(snapshot(*volume), snapshot(ws.inputs / "tree"));
    EXPECT_EQ(ws.workEntries(), 1u);
}
