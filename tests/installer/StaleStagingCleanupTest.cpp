/*
 * Checks what cleanupStaleStagingDirectories deletes from a temporary directory. The main test
 * plants folders of chosen names and ages and a symbolic link, runs the cleanup once against a
 * fixed time and looks at what is left. The other test passes a directory that does not exist.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "MacCompanion/installer/StaleStagingCleanup.hpp"
#include "support/FakeMacLayout.hpp"

using namespace tessavox;
namespace fs = std::filesystem;

namespace {
void setAge(const fs::path& p, std::chrono::system_clock::time_point now,
            std::chrono::seconds age) {
    const auto t = std::chrono::system_clock::to_time_t(now - age);
    timespec times[2] = {{t, 0}, {t, 0}};
    // Without AT_SYMLINK_NOFOLLOW the link's target would be aged instead of the link.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}
}  // namespace

TEST(StaleStagingCleanup, RemovesOnlyOldFoldersWithOurPrefixes) {
    fixtures::FakeMacLayout layout;
    const fs::path tmp = layout.env().temporaryDirectory;
    const auto now = std::chrono::system_clock::now();
    using std::chrono::hours;
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool removed;
    };
    // A prefix must match in case, and 7100 seconds is still too young while three hours is old
    // enough.
    const std::vector<Case> cases = {
        {"TessavoxDrop-OLD", hours(3), true},
        {"TessavoxPkg-OLD", hours(3), true},
        {"TessavoxDrop-NEW", hours(1), false},
        {"tessavoxdrop-OLD", hours(3), false},
        {"OtherDrop-OLD", hours(3), false},
        {"TessavoxDrop-EDGE", std::chrono::seconds(7100), false},
    };
    for (const auto& c : cases) {
        fs::create_directories(tmp / c.name / "inner");
        std::ofstream(tmp / c.name / "inner/file") << "x";
        // Set last, since creating "inner" renews the folder's modification time. The contents
        // stay new, so the top folder's age decides.
        setAge(tmp / c.name, now, c.age);
    }
    // A planted link to a folder outside must not take that folder with it.
    fs::create_directories(layout.base() / "precious");
    std::ofstream(layout.base() / "precious/keep") << "x";
    fs::create_directory_symlink(layout.base() / "precious", tmp / "TessavoxPkg-LINK");
    setAge(tmp / "TessavoxPkg-LINK", now, hours(5));

    MacInstallerUnpacker::cleanupStaleStagingDirectories(layout.env(), now);

    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(tmp / c.name), c.removed) << c.name;
    }
    // Uses symlink_status because exists() on the path alone would follow the link and describe
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "TessavoxPkg-LINK")));
    EXPECT_TRUE(fs::exists(layout.base() / "precious/keep"));
}

TEST(StaleStagingCleanup, MissingTemporaryDirectoryIsNotAnError) {
    fixtures::FakeMacLayout layout;
    HostEnvironment env = layout.env();
    env.temporaryDirectory = layout.base() / "does-not-exist";
    EXPECT_NO_THROW(MacInstallerUnpacker::cleanupStaleStagingDirectories(env));
}
