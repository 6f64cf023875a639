// The lexical rule for received link targets, as a table: the walk starts in
// the link's own folder and may never climb above the root.
#include <gtest/gtest.h>

#include "receiver/TreePaths.hpp"

namespace tessavox {
namespace {

TEST(TreePathsTest, LinkTargetsStayInsideTheirRoot) {
    struct Case {
        const char* folder;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"", "a", true},
        {"", ".", true},
        {"", "..", false},
        {"", "./a/../b", true},
        {"Foo.vst3/Contents", "../Resources/x", true},
        {"Foo.vst3/Contents", "../../Other.vst3", true},
        {"Foo.vst3/Contents", "../../../x", false},
        {"a", "b/../../x", true},
        {"a", "b/../../../x", false},
        {"a", "b/../..", true},
        {"a/b", "//../x", false},
        {"a", "/etc", false},
        {"a", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linkTargetStaysInside(splitPathComponents(c.folder), c.target), c.inside)
            << c.folder << " -> " << c.target;
    }
    EXPECT_FALSE(linkTargetStaysInside({}, std::string_view("x\0y", 3)));
}

TEST(TreePathsTest, ComponentsAndNames) {
    EXPECT_EQ(splitPathComponents("///a//b/"), (PathComponents{"a", "b"}));
    EXPECT_EQ(lastPathComponent("Foo.vst3/Contents/Info.plist/"), "Info.plist");
    EXPECT_FALSE(componentsArePlainNames({"a", ".."}));
    EXPECT_FALSE(componentsArePlainNames({"a", "."}));
    EXPECT_TRUE(componentsArePlainNames({"a", "...", ".hidden"}));
}

}  // namespace
}  // namespace tessavox
