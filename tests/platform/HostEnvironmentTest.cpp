#include <gtest/gtest.h>

#include "MacCompanion/platform/HostEnvironment.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "support/BundleBuilder.hpp"

using namespace tessavox;

TEST(HostEnvironment, ResolvesMacPathsUnderRootAndHome) {
    HostEnvironment env = HostEnvironment::fromProcess().withSystemRoot("/mac").withHome("/u/me");
    EXPECT_EQ(env.resolve("/Library/Audio/Presets"), "/mac/Library/Audio/Presets");
    EXPECT_EQ(env.resolve("~/Library/Preferences/x.json"), "/u/me/Library/Preferences/x.json");
    EXPECT_EQ(env.resolve("~"), "/u/me");
    EXPECT_EQ(env.macPathOf("/mac/Library/Audio"), "/Library/Audio");
    EXPECT_EQ(env.macPathOf("/macintosh/x"), "/macintosh/x");
    EXPECT_EQ(env.macPathOf("/mac"), "/");
#ifndef __APPLE__
    EXPECT_EQ(env.applicationSupportDirectory, "/u/me/.local/share");
    EXPECT_EQ(env.companionSupportDirectory(), "/u/me/.local/share/app.tessavox.companion");
#endif
    EXPECT_EQ(HostEnvironment::fromProcess().resolve("/Library"), "/Library");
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
        EXPECT_EQ(plistString(*parsed, "Flag"), std::nullopt);
    }
    EXPECT_EQ(parsePropertyList(""), std::nullopt);
    EXPECT_EQ(parsePropertyList("not a plist at all"), std::nullopt);
    EXPECT_EQ(parsePropertyList("<?xml version=\"1.0\"?><plist><dict><key>a</key>"), std::nullopt);
    std::string bin = fixtures::writePropertyList(plist, true);
    for (std::size_t cut : {8u, 20u, 40u}) {
        EXPECT_NO_FATAL_FAILURE((void)parsePropertyList(bin.substr(0, cut)));
    }
}
