/*
 * Runs the system tool backend against small shell scripts that stand in for hdiutil and pkgutil,
 * then checks both the backend's answer and the exact arguments the script received. Each test
 * puts the script's path into a HostEnvironment and builds the backend from that, so the real
 * hdiutil and pkgutil are not needed. The 7-Zip fallback and zip extraction work on real archives
 * built for the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MacCompanion/installer/ContainerBackend.hpp"
#include "MacCompanion/platform/RunTool.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"
#include "support/UdifBuilder.hpp"

using namespace tessavox;
using namespace tessavox::fixtures;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A stand-in for a system tool: records its arguments (NUL-separated), prints
// canned bytes and exits with the given status.
class FakeTool {
  public:
    // Leaves three files in the folder: the script under the tool's name, its canned output as
    // ".out" and, once it has run, its arguments as ".argv". Making another FakeTool with the same
    // name replaces the script and the output.
    FakeTool(const fs::path& dir, const std::string& name, const std::string& output, int status)
        : path_(dir / name), argv_(dir / (name + ".argv")) {
        writeFileBytes(dir / (name + ".out"), output);
        // The shell's printf repeats its format for each argument, so every one ends in a NUL and
        // spaces inside a path survive. The output comes from a file through cat because it may
        // hold bytes, NULs included, that a shell string could not carry. The single > overwrites
        // the record, so it shows only the latest run.
        writeFileBytes(path_, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argv_.string() + "'\ncat '" +
                                  (dir / (name + ".out")).string() + "'\nexit " +
                                  std::to_string(status) + "\n");
        // The backend starts the file as a program, which needs the execute permission.
        fs::permissions(path_, fs::perms::owner_all);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] std::vector<std::string> arguments() const {
        std::vector<std::string> args;
        const std::string bytes = readFileBytes(argv_);
        // Cuts at each NUL: "detach", NUL, "-force", NUL gives two arguments. An empty argument
        // would be kept as an empty string, and text after the last NUL would be dropped.
        for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
             start = end + 1) {
            args.push_back(bytes.substr(start, end - start));
        }
        return args;
    }

  private:
    fs::path path_;
    fs::path argv_;
};

// Accepts any JSON value, not just an array, so that cases can also build a plist whose list has
// the wrong type.
json entities(json list) {
    return json{{"system-entities", std::move(list)}};
}

}  // namespace

TEST(SystemToolContainerBackend, AttachTakesTheFirstMountPointOfHdiutilsPlist) {
    FakeMacLayout layout;
    // An entry such as a partition map, which has a device but no mount point and so must be
    // passed over.
    const json partitionOnly = {{"content-hint", "GUID_partition_scheme"},
                                {"dev-entry", "/dev/disk4"}};
    // Wrong data is treated in two ways. A dictionary with a missing or non-string mount point is
    // skipped and the search goes on, but an entry that is no dictionary rejects the whole answer,
    // even with a usable one behind it. A good plist does not count either if the tool exits with
    // 1.
    const struct {
        const char* name;
        std::string output;
        int status;
        std::optional<std::string> mountPoint;
    } cases[] = {
        {"one volume",
         writePropertyList(entities({partitionOnly, {{"mount-point", "/Volumes/Foo"}}}), false), 0,
         "/Volumes/Foo"},
        {"two volumes",
         writePropertyList(
             entities({{{"mount-point", "/Volumes/A"}}, {{"mount-point", "/Volumes/B"}}}), false),
         0, "/Volumes/A"},
        {"entries without a string mount point skipped",
         writePropertyList(
             entities({partitionOnly, {{"mount-point", 42}}, {{"mount-point", "/Volumes/C"}}}),
             false),
         0, "/Volumes/C"},
        {"no mount point at all", writePropertyList(entities({partitionOnly}), false), 0,
         std::nullopt},
        {"key missing", writePropertyList(json{{"entities", json::array()}}, false), 0,
         std::nullopt},
        {"entities not an array", writePropertyList(entities("x"), false), 0, std::nullopt},
        {"an entry that is not a dictionary",
         writePropertyList(entities({"x", {{"mount-point", "/Volumes/D"}}}), false), 0,
         std::nullopt},
        {"top level not a dictionary",
         writePropertyList(json::array({{{"mount-point", "/Volumes/E"}}}), false), 0, std::nullopt},
        {"binary plist is not UTF-8 text",
         writePropertyList(entities({{{"mount-point", "/Volumes/F"}}}), true), 0, std::nullopt},
        {"garbage", std::string("\xff\xfe\x00garbage", 10), 0, std::nullopt},
        {"empty output", "", 0, std::nullopt},
        {"exit status 1", writePropertyList(entities({{{"mount-point", "/Volumes/G"}}}), false), 1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeTool hdiutil(layout.base(), "hdiutil", c.output, c.status);
        HostEnvironment env = layout.env();
        env.tools.hdiutil = hdiutil.path();
        ExtractionBudget budget("Foo.dmg");

        // The fake does not open the image, so no file has to exist at this path. The space in it
        // shows that the path reaches the tool as one argument.
        const auto mountPoint = makeSystemToolContainerBackend(env)->attachDiskImage(
            "/Downloads/Foo 1.0.dmg", layout.base() / "work", budget);

        EXPECT_EQ(mountPoint, c.mountPoint ? std::optional<fs::path>(*c.mountPoint) : std::nullopt);
        EXPECT_EQ(hdiutil.arguments(),
                  (std::vector<std::string>{"attach", "-nobrowse", "-readonly", "-noverify",
                                            "-plist", "/Downloads/Foo 1.0.dmg"}));
    }
}

TEST(SystemToolContainerBackend, DetachRunsHdiutilAndIgnoresItsFailure) {
    FakeMacLayout layout;
    const FakeTool hdiutil(layout.base(), "hdiutil", "busy", 1);
    HostEnvironment env = layout.env();
    env.tools.hdiutil = hdiutil.path();

    // detachDiskImage returns nothing, so passing means that the call was made with the right
    // arguments and that neither the exit status 1 here nor the absent program below raised an
    // exception.
    makeSystemToolContainerBackend(env)->detachDiskImage("/Volumes/Foo 1");

    EXPECT_EQ(hdiutil.arguments(),
              (std::vector<std::string>{"detach", "-force", "/Volumes/Foo 1"}));
    env.tools.hdiutil = layout.base() / "missing-hdiutil";
    makeSystemToolContainerBackend(env)->detachDiskImage("/Volumes/Foo 1");
}

// hdiutil, whose input is empty, refuses an image with a licence agreement:
// 7-Zip extracts it instead, and detaching removes that copy without hdiutil.
TEST(SystemToolContainerBackend, AnImageHdiutilRefusesIsExtractedWith7Zip) {
    FakeMacLayout layout;
    const fs::path tree = layout.base() / "tree";
    writeFileBytes(tree / "Synth.vst3/Contents/Info.plist", "plist");
    const fs::path image = layout.base() / "Synth Installer.dmg";
    buildDiskImage(tree, image);
    // Prints a prompt instead of a plist and exits with 1, as for an image whose licence nobody
    // accepts.
    const FakeTool hdiutil(layout.base(), "hdiutil", "Agree Y/N? hdiutil: attach canceled\n", 1);
    HostEnvironment env = layout.env();
    env.tools.hdiutil = hdiutil.path();
    const fs::path work = layout.base() / "work";
    fs::create_directories(work);
    ExtractionBudget budget("Synth Installer.dmg");
    const auto backend = makeSystemToolContainerBackend(env);

    const auto volume = backend->attachDiskImage(image, work, budget);

    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(readFileBytes(*volume / "Synth.vst3/Contents/Info.plist"), "plist");
    // rfind with position 0 can match only at the start, so a result of 0 means that the volume
    // path begins with the work folder.
    EXPECT_EQ(volume->string().rfind(work.string(), 0), 0U) << "extracted inside the work folder";
    // The same backend object must do the detaching, as the path is an extracted copy and not a
    // mounted volume. Because the fake's record holds only its latest run, a first argument that
    // is still "attach" proves hdiutil was not called again.
    backend->detachDiskImage(*volume);
    EXPECT_FALSE(fs::exists(*volume));
    EXPECT_EQ(hdiutil.arguments().front(), "attach") << "hdiutil is not asked to detach a copy";

    // Without 7-Zip the image stays refused.
    env.tools.sevenZip = layout.base() / "missing-7zz";
    EXPECT_FALSE(makeSystemToolContainerBackend(env)->attachDiskImage(image, work, budget).has_value());
}

TEST(SystemToolContainerBackend, ExpandPackageSucceedsOnlyWhenPkgutilExitsZero) {
    FakeMacLayout layout;
    const struct {
        const char* name;
        int status;
        bool expanded;
    } cases[] = {{"success", 0, true}, {"failure", 1, false}};
    // Only the exit status may decide. The fake creates no "/Work/pkg_1", so success here does not
    // depend on finding an expanded folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What pkgutil prints does not matter, not even bytes that are not text.
        const FakeTool pkgutil(layout.base(), "pkgutil", "\xff\xfe", c.status);
        HostEnvironment env = layout.env();
        env.tools.pkgutil = pkgutil.path();
        ExtractionBudget budget("Foo.pkg");

        EXPECT_EQ(makeSystemToolContainerBackend(env)->expandPackage("/Downloads/Foo.pkg",
                                                                     "/Work/pkg_1", budget),
                  c.expanded);
        EXPECT_EQ(pkgutil.arguments(),
                  (std::vector<std::string>{"--expand-full", "/Downloads/Foo.pkg", "/Work/pkg_1"}));
    }
    HostEnvironment env = layout.env();
    // A program that cannot be started counts as a failed expansion and gives false, not an
    // exception.
    env.tools.pkgutil = layout.base() / "missing-pkgutil";
    ExtractionBudget budget("Foo.pkg");
    EXPECT_FALSE(makeSystemToolContainerBackend(env)->expandPackage("/Downloads/Foo.pkg",
                                                                    "/Work/pkg_1", budget));
}

TEST(SystemToolContainerBackend, ZipArchivesAreReadInProcess) {
    FakeMacLayout layout;
    writeFileBytes(layout.base() / "src/Foo.vst3/Contents/Info.plist", "plist");
    // Builds a real zip with bsdtar. Since -C changes to the base folder first, the stored names
    // begin with "src", which is why the file is expected below "out/src". A failed run stops the
    // test here, before a missing archive can confuse the result.
    ASSERT_EQ(runToolCapturing("/usr/bin/bsdtar",
                               {"--format", "zip", "-cf", (layout.base() / "Foo.zip").string(),
                                "-C", layout.base().string(), "src"})
                  .exitStatus,
              0);
    // The output folder is made before the call, unlike the destination of a package expansion.
    fs::create_directories(layout.base() / "out");
    ExtractionBudget budget("Foo.zip");

    makeSystemToolContainerBackend(layout.env())
        ->extractZip(layout.base() / "Foo.zip", layout.base() / "out", budget);

    EXPECT_EQ(readFileBytes(layout.base() / "out/src/Foo.vst3/Contents/Info.plist"), "plist");
}
