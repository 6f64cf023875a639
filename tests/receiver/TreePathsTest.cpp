// The lexical rule for received link targets, as a table: the walk starts in
// the link's own folder and may never climb above the root.
#include <gtest/gtest.h>

#include "receiver/TreePaths.hpp"

namespace tessavox {
namespace {

TEST(TreePathsTest, LinkTargetsStayInsideTheirRootAndAreStoredLexically) {
    struct Case {
        const char* folder;
        const char* target;
        const char* stored;  // nullptr: refused
    };
    const Case cases[] = {
        {"", "a", "a"},
        {"", ".", "."},
        {"", "..", nullptr},
        {"", "./a/../b", "b"},
        {"Foo.vst3/Contents", "../Resources/x", "../Resources/x"},
        {"Foo.vst3/Contents", "../../Other.vst3/", "../../Other.vst3"},
        {"Foo.vst3/Contents", "../../../x", nullptr},
        {"a", "b/../../x", "../x"},
        {"a", "b/../../../x", nullptr},
        {"a", "b/../..", ".."},
        // Raw, "sub/../.." would climb through "sub" if it is a link.
        {"", "d/sub/../../sentinel/keep.txt", "sentinel/keep.txt"},
        {"a/b", "//../x", nullptr},
        {"a", "/etc", nullptr},
        {"a", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto stored = containedLinkTarget(splitPathComponents(c.folder), c.target);
        EXPECT_EQ(stored.value_or("<refused>"), c.stored ? c.stored : "<refused>")
            << c.folder << " -> " << c.target;
    }
    EXPECT_FALSE(containedLinkTarget({}, std::string_view("x\0y", 3)));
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
