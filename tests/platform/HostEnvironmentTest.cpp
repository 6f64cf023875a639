/*
 * Tests the mapping between Mac paths and local ones, the search for a 7-Zip program, and the
 * reading of property lists. The path test works on strings alone, the search test builds real
 * folders with real permissions for each case, and the property list test feeds the parser its own
 * fixtures in both encodings as well as broken input.
 */
#include <gtest/gtest.h>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"

#include <fstream>

using namespace tessavox;

// Absolute paths go below the system root and paths starting with ~ below the home folder;
// macPathOf takes the root off again.
TEST(HostEnvironment, ResolvesMacPathsUnderRootAndHome) {
    HostEnvironment env = HostEnvironment::fromProcess().withSystemRoot("/mac").withHome("/u/me");
    EXPECT_EQ(env.resolve("/Library/Audio/Presets"), "/mac/Library/Audio/Presets");
    EXPECT_EQ(env.resolve("~/Library/Preferences/x.json"), "/u/me/Library/Preferences/x.json");
    EXPECT_EQ(env.resolve("~"), "/u/me");
    EXPECT_EQ(env.macPathOf("/mac/Library/Audio"), "/Library/Audio");
    // Begins with the letters of the root but is not inside it, so whole path components must
    // match and the path comes back unchanged.
    EXPECT_EQ(env.macPathOf("/macintosh/x"), "/macintosh/x");
    EXPECT_EQ(env.macPathOf("/mac"), "/");
#ifndef __APPLE__
    // Expected to follow the replaced home, not that of the user running the test.
    EXPECT_EQ(env.applicationSupportDirectory, "/u/me/.local/share");
    EXPECT_EQ(env.companionSupportDirectory(), "/u/me/.local/share/app.tessavox.companion");
#endif
    EXPECT_EQ(HostEnvironment::fromProcess().resolve("/Library"), "/Library");
}

TEST(HostEnvironment, FindsSevenZipByEachNameItShipsUnder) {
    namespace fs = std::filesystem;
    struct Case {
        std::vector<std::string> files;  // "folder/name"; a leading '-' means not executable
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"a/7zz"}, "a/7zz"},
        {{"a/7z"}, "a/7z"},
        {{"a/7z", "b/7zz"}, "b/7zz"},      // 7zz wherever it is, before 7z
        {{"a/7zz", "b/7zz"}, "a/7zz"},     // search order within a name
        {{"-a/7zz", "b/7z"}, "b/7z"},      // not executable
        {{"a/7za", "a/7zr"}, ""},          // the reduced programs read no disk images
        {{}, ""},
    };
    for (const Case& c : cases) {
        fixtures::TemporaryFolder tmp;
        // Taken by value because the leading '-' is cut off before the name is used as a path.
        for (std::string file : c.files) {
            const bool executable = file.front() != '-';
            if (!executable) {
                file.erase(0, 1);
            }
            const fs::path p = tmp.path() / file;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "#!/bin/sh\n";
            fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
        }
        // Both folders exist even when a case puts nothing in them, while "none" is never made, so
        // each search also passes a folder that does not exist.
        fs::create_directories(tmp.path() / "a");
        fs::create_directories(tmp.path() / "b");
        const fs::path found = findSevenZip({tmp.path() / "a", tmp.path() / "b", tmp.path() / "none"});
        // No match must be an empty path. Joining "" to the temporary folder would give that
        // folder instead, hence the separate branch.
        EXPECT_EQ(found, c.expected.empty() ? fs::path() : tmp.path() / c.expected) << ::testing::PrintToString(c.files);
    }
}

TEST(PropertyList, ReadsXmlAndBinaryAndRejectsGarbage) {
    const nlohmann::json plist = {{"CFBundleIdentifier", "com.x.y"},
                                  {"AudioComponents", {{{"type", "aumu"}, {"version", 3}}}},
                                  {"Flag", true}};
    for (bool binary : {false, true}) {
        auto parsed = parsePropertyList(fixtures::writePropertyList(plist, binary));
        ASSERT_TRUE(parsed) << binary;
        EXPECT_EQ(plistString(*parsed, "CFBundleIdentifier"), "com.x.y");
        EXPECT_EQ((*parsed)["AudioComponents"][0]["type"], "aumu");
        EXPECT_EQ((*parsed)["Flag"], true);
        // The key is there but holds a boolean, which is not turned into text.
        EXPECT_EQ(plistString(*parsed, "Flag"), std::nullopt);
    }
    EXPECT_EQ(parsePropertyList(""), std::nullopt);
    // Neither a word nor the OpenStep and JSON forms are an Info.plist.
    for (const char* other : {"not a plist at all", "{ a = b; }", "(1, 2)", R"({"a": "b"})", "[1]"}) {
        EXPECT_EQ(parsePropertyList(other), std::nullopt) << other;
    }
    EXPECT_EQ(parsePropertyList("<?xml version=\"1.0\"?><plist><dict><key>a</key>"), std::nullopt);
    std::string bin = fixtures::writePropertyList(plist, true);
    // Cuts the binary form at several lengths; 8 bytes leave just its "bplist00" header. The
    // results are dropped, as the calls only have to return.
    for (std::size_t cut : {8u, 20u, 40u}) {
        EXPECT_NO_FATAL_FAILURE((void)parsePropertyList(bin.substr(0, cut)));
    }
}
