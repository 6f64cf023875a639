/*
 * Checks the rules that decide which entries a transfer skips, how paths are normalised, how
 * symlink targets are rewritten and where a received file may land. The functions under test work
 * on path text, so the made-up paths need not exist. Tables pair each input with its expected
 * result, and an empty optional stands for a refusal. The symlink cases are built by two helpers,
 * one for each transfer root, and some are then altered to drop or change a single field.
 */
#include "SharedTransfer/PathRules.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessavox::TessavoxTransferProtocol {
namespace {

using namespace std::string_literals;

// Builds the very long paths used below; zero times gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Two names are matched whole, .DS_Store and .previews, while "._" is matched as a prefix and also
// on its own. Other dot files such as .hidden must still be transferred.
TEST(PathRulesTest, SkipRuleIsExactAndCaseSensitive) {
    for (const char* name : {".DS_Store", "._Foo.wav", "._", ".previews"}) {
        EXPECT_TRUE(shouldSkipTransferEntry(name)) << name;
    }
    for (const char* name :
         {".ds_store", "DS_Store", "_Foo", ".preview", ".previews2", ".hidden", "x._", "", "."}) {
        EXPECT_FALSE(shouldSkipTransferEntry(name)) << name;
    }
}

TEST(PathRulesTest, StandardizedPathIsLexical) {
    // 5000 components, 10,000 characters: longer than the usual path limits, so the result can't
    // depend on a fixed-size buffer or on the file system.
    const std::string deep = repeated("/a", 5000);
    // A ".." at the root of an absolute path is dropped ("/../x" gives "/x"), but a relative path
    // keeps those it can't cancel ("a/../.." gives ".."). A relative path that cancels out fully
    // becomes ".", while empty input stays empty.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a/b/", "/a/b"},
        {"//a//./b", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/../..", "/"},
        {"/../x", "/x"},
        {"/a/.../b", "/a/.../b"},
        {"a/./b/", "a/b"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../a/../b", "../b"},
        {".", "."},
        {"", ""},
        {deep + "/", deep},
        {deep + repeated("/..", 5000), "/"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that a failing long case doesn't flood the log.
        EXPECT_EQ(standardizedPath(c.in), c.out) << c.in.substr(0, 40);
    }
}

constexpr const char* kHome = "/Users/me";
// Where the bundle sat on the sending Mac. Absolute targets below it can be mapped to the bundle's
// place under the plugins root.
constexpr const char* kBundle = "/Library/Audio/Plug-Ins/VST3/Foo.vst3";

SymlinkRewrite inPlugins(std::string target, std::string dest) {
    return {std::move(target), TransferRoot::plugins, std::move(dest), kHome, kBundle, "Foo.vst3"};
}

// Library links have no bundle, so the bundle path and the bundle name are both left empty.
SymlinkRewrite inLibrary(std::string target, std::string dest) {
    return {std::move(target), TransferRoot::library, std::move(dest), kHome, {}, {}};
}

TEST(PathRulesTest, RewriteMacSymlinkTarget) {
    const std::string bundle = kBundle;
    // The last component is the link itself, so targets resolve from its parent: three levels
    // below the root for the two bundle links, two for inVendor. These depths decide how many ".."
    // steps a target may take.
    const std::string inMacOS = "Foo.vst3/Contents/MacOS/link";
    const std::string inResources = "Foo.vst3/Contents/Resources/link";
    const std::string presets = "Application Support/Vendor/Synth/Presets/Factory";
    const std::string inVendor = "Application Support/Vendor/link";

    // The target lies inside the bundle and would be rewritten if both fields were set. Dropping
    // either one must lead to a refusal, since the mapping needs the old path and the new name.
    SymlinkRewrite noBundleName = inPlugins(bundle + "/Contents/x", inMacOS);
    noBundleName.bundleName.reset();
    SymlinkRewrite noBundlePath = inPlugins(bundle + "/Contents/x", inMacOS);
    noBundlePath.sourceBundleRootPath.reset();
    // Trailing slashes on the bundle or home path must not spoil the prefix match.
    SymlinkRewrite slashedBundle = inPlugins(bundle + "/Contents/Resources/Data", inMacOS);
    slashedBundle.sourceBundleRootPath = bundle + "//";
    SymlinkRewrite slashedHome = inLibrary("/Users/me/Library/Application Support/x", inVendor);
    slashedHome.homeDirectoryPath = "/Users/me/";

    // Relative targets stay as written unless a step climbs above the root: from depth three,
    // "../../../x" just reaches it and one more ".." is refused. Absolute targets are mapped to a
    // path under the root, then expressed from the link's directory. For example,
    // /Library/Application Support/x becomes Application Support/x, which from Application
    // Support/Vendor is "../x". In the last case the target has 3000 components below /Library;
    // the link's directory "d" is shared, which leaves 2999.
    const struct {
        const char* name;
        SymlinkRewrite link;
        std::optional<std::string> expected;
    } cases[] = {
        {"empty target", inPlugins("", inMacOS), std::nullopt},
        {"NUL in target", inPlugins("a\0b"s, inMacOS), std::nullopt},
        {"relative kept as written", inPlugins("../Shared/x", inResources), "../Shared/x"},
        {"relative up to the root", inPlugins("../../../x", inResources), "../../../x"},
        {"relative above the root", inPlugins("../../../../x", inResources), std::nullopt},
        {"relative not normalised", inPlugins("./a/../b", inResources), "./a/../b"},
        {"relative dips below start", inPlugins("a/../../../../..", inResources), std::nullopt},
        {"relative from the root level", inLibrary("../x", "link"), std::nullopt},
        {"relative into another bundle", inPlugins("../../../Bar.vst3/x", inResources),
         "../../../Bar.vst3/x"},
        {"absolute inside own bundle", inPlugins(bundle + "/Contents/Resources/Data", inMacOS),
         "../Resources/Data"},
        {"absolute with dot-dot inside bundle",
         inPlugins(bundle + "/Contents/MacOS/../Resources/./Data", inMacOS), "../Resources/Data"},
        {"bundle path with trailing slashes", slashedBundle, "../Resources/Data"},
        {"absolute at the bundle itself", inPlugins(bundle, inMacOS), std::nullopt},
        {"absolute at the bundle with slash", inPlugins(bundle + "/", inMacOS), std::nullopt},
        {"absolute into a look-alike bundle", inPlugins(bundle + "x/Contents", inMacOS),
         std::nullopt},
        {"bundle link into Library", inPlugins("/Library/Application Support/x", inMacOS),
         std::nullopt},
        {"bundle escapes by dot-dot", inPlugins(bundle + "/../Bar.vst3/x", inMacOS), std::nullopt},
        {"no bundle name", noBundleName, std::nullopt},
        {"no bundle path", noBundlePath, std::nullopt},
        {"sibling in library",
         inLibrary("/Library/Application Support/Vendor/Synth/Data/Factory", presets),
         "../Data/Factory"},
        {"ancestor two up", inLibrary("/Library/Application Support/Vendor", presets), "../.."},
        {"ancestor one up", inLibrary("/Library/Application Support", inVendor), ".."},
        {"own directory", inLibrary("/Library/Application Support/Vendor", inVendor), "."},
        {"data volume prefix",
         inLibrary("/System/Volumes/Data/Library/Application Support/Vendor/Synth/Data/Factory",
                   presets),
         "../Data/Factory"},
        {"home Library", inLibrary("/Users/me/Library/Application Support/x", inVendor), "../x"},
        {"home with trailing slash", slashedHome, "../x"},
        {"another user's Library", inLibrary("/Users/you/Library/Application Support/x", inVendor),
         std::nullopt},
        {"Spectrasonics folder", inLibrary("/Users/Shared/Spectrasonics/STEAM", inVendor),
         "../Spectrasonics/STEAM"},
        {"Spectrasonics itself", inLibrary("/Users/Shared/Spectrasonics", inVendor),
         "../Spectrasonics"},
        {"shared folder", inLibrary("/Users/Shared/Other/x", inVendor), "../../Shared/Other/x"},
        {"shared itself", inLibrary("/Users/Shared", inVendor), std::nullopt},
        {"Applications", inLibrary("/Applications/x", inVendor), std::nullopt},
        {"Library itself", inLibrary("/Library/", inVendor), std::nullopt},
        {"escape by dot-dot", inLibrary("/Library/../etc/passwd", inVendor), std::nullopt},
        {"double slashes", inLibrary("//Library//Application Support//x", inVendor), "../x"},
        {"leading slashes on the link path",
         inLibrary("/Library/Application Support/x", "///Application Support/Vendor/link"), "../x"},
        {"empty link path", inLibrary("/Library/x", ""), std::nullopt},
        {"link path of slashes", inLibrary("/Library/x", "///"), std::nullopt},
        {"very long target", inLibrary("/Library" + repeated("/d", 3000), "d/link"),
         repeated("d/", 2998) + "d"},
    };
    for (const auto& c : cases) {
        // Comparing optionals covers both outcomes: a refusal must be empty, not an empty string.
        EXPECT_EQ(rewriteMacSymlinkTarget(c.link), c.expected) << c.name;
    }
}

TEST(PathRulesTest, SafeDestinationStaysInsideTheRoot) {
    // 8193 characters: a long but harmless path must be accepted whole, not cut or refused.
    const std::string longPath = repeated("a/", 4096) + "f";
    // The two arguments follow different rules. The root is normalised, so "/dest/x/.." becomes
    // "/dest", whereas a "." or ".." component in the relative part is refused even if it would
    // stay inside, as in "a/../b". Extra slashes in the relative part are merely dropped. The s
    // suffix on the NUL case matters: without it the string would end at the NUL and become the
    // valid path "a".
    const struct {
        std::string root;
        std::string relative;
        std::optional<std::string> expected;
    } cases[] = {
        {"/dest", "a/b", "/dest/a/b"},
        {"/dest", "///a//b", "/dest/a/b"},
        {"/dest", "a/b/", "/dest/a/b"},
        {"/dest", "...", "/dest/..."},
        {"/dest", "a/../b", std::nullopt},
        {"/dest", "./a", std::nullopt},
        {"/dest", "a/./b", std::nullopt},
        {"/dest", "..", std::nullopt},
        {"/dest", "/../etc/passwd", std::nullopt},
        {"/dest", "", std::nullopt},
        {"/dest", "///", std::nullopt},
        {"/dest", "a\0/../../b"s, std::nullopt},
        {"/dest", longPath, "/dest/" + longPath},
        {"/dest/", "a", "/dest/a"},
        {"/dest/x/..", "a", "/dest/a"},
        {"/", "a", "/a"},
        {"/private/var/folders/x", "a", "/private/var/folders/x/a"},
        {"/var/folders/x", "a", "/var/folders/x/a"},
        {"/private/tmp", "a", "/private/tmp/a"},
        {"dest", "a", "dest/a"},
        {"../up", "a", "../up/a"},
        {".", "a", "a"},
        {"", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = safeDestinationURL(c.root, c.relative);
        // Turned into an optional string so that the comparison is on exact text; /private/tmp
        // must keep its prefix, for instance.
        EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.expected)
            << c.root << " + " << c.relative.substr(0, 40);
    }
}

}  // namespace
}  // namespace tessavox::TessavoxTransferProtocol
