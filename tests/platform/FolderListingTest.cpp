/*
 * Checks that a folder's entries, and the attributes read for many names in one go, agree with
 * what was written to disk. The first test fills a temporary folder, opens it through a small
 * descriptor owner, lists it, and passes the listed names to the batched and the one-by-one
 * reader. Results are matched to names by index, so the name list must not change between the two
 * reads. The second test hands the lister a descriptor that never opened.
 */
#include "MacCompanion/platform/FolderListing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using folders::EntryKind;

// Keeps the descriptor open for the reads of one test. Copying is deleted because two owners would
// close the same number twice.
class OpenFolder {
  public:
    explicit OpenFolder(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    // After a failed open this closes -1, which only fails with EBADF.
    ~OpenFolder() { ::close(fd_); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

// A folder of every kind of entry, with more files than one batch holds, so
// the batched answer is checked against one call per name across batch ends.
TEST(FolderListing, ListsEveryEntryOnceAndBatchedAttributesMatchOneCallEach) {
    fixtures::TemporaryFolder tmp;
    const fs::path dir = tmp.path() / "mixed";
    fs::create_directories(dir / "sub");
    std::map<std::string, std::uint64_t> sizes;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "Preset " + std::to_string(i) + ".fxp";
        // 7 and 900 share no factor, so the 600 sizes all differ and attributes handed to the
        // wrong name show up. Preset 0 is empty; Preset 129 gets 903 % 900 = 3 bytes.
        sizes[name] = static_cast<std::uint64_t>(i * 7 % 900);
        fixtures::writeFileBytes(dir / name, std::string(sizes[name], 'x'));
    }
    fixtures::writeFileBytes(dir / ".hidden", "h");
    fs::create_symlink("Preset 1.fxp", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    OpenFolder folder(dir);
    std::vector<folders::FolderEntry> entries;
    ASSERT_TRUE(folders::readFolder(folder.fd(), entries));
    std::map<std::string, EntryKind> kinds;
    for (const auto& e : entries) {
        EXPECT_TRUE(kinds.emplace(e.name, e.kind).second) << e.name << " listed twice";
    }
    // The five are sub, .hidden, link, dangling and pipe. The size is checked before the lookups
    // below, since operator[] would add a missing name.
    EXPECT_EQ(kinds.size(), 600u + 5u);  // ".", ".." left out; hidden names kept
    EXPECT_EQ(kinds.count("."), 0u);
    // ext4 and tmpfs give the kinds in the listing.
    EXPECT_EQ(kinds["sub"], EntryKind::directory);
    EXPECT_EQ(kinds["link"], EntryKind::link);
    EXPECT_EQ(kinds["Preset 0.fxp"], EntryKind::regular);
    EXPECT_EQ(kinds["pipe"], EntryKind::other);

    std::vector<const char*> names;
    for (const auto& e : entries) {
        // The pointers lead into the strings of entries, which must stay unchanged while names is
        // in use.
        names.push_back(e.name.c_str());
    }
    const std::string missing = "gone.fxp";
    // Sits in the middle, so a failed name must not shift the results after it.
    names.insert(names.begin() + 300, missing.c_str());
    std::vector<folders::EntryAttributes> batched;
    std::vector<folders::EntryAttributes> reference;
    folders::readAttributes(folder.fd(), names, batched);
    folders::readAttributesOneByOne(folder.fd(), names, reference);
    ASSERT_EQ(batched.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(batched[i].read, reference[i].read);
        EXPECT_EQ(batched[i].mode, reference[i].mode);
        EXPECT_EQ(batched[i].size, reference[i].size);
        EXPECT_EQ(batched[i].mtime.tv_sec, reference[i].mtime.tv_sec);
        EXPECT_EQ(batched[i].mtime.tv_nsec, reference[i].mtime.tv_nsec);
        if (auto s = sizes.find(names[i]); s != sizes.end()) {
            EXPECT_TRUE(S_ISREG(batched[i].mode));
            EXPECT_EQ(batched[i].size, s->second);
        }
    }
    EXPECT_FALSE(batched[300].read);  // the missing name
    // Links are not followed: the dangling one is read as a link.
    const auto at = [&](const std::string& name) {
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const char* n) { return name == n; });
        // Expects a listed name: for another one the index would be past the end.
        return batched[static_cast<std::size_t>(it - names.begin())];
    };
    // Following the link would fail here, as its target does not exist.
    EXPECT_TRUE(at("dangling").read);
    EXPECT_TRUE(S_ISLNK(at("dangling").mode));
    EXPECT_TRUE(S_ISLNK(at("link").mode));
    EXPECT_TRUE(S_ISFIFO(at("pipe").mode));
}

TEST(FolderListing, AFolderThatCannotBeReadIsRefused) {
    fixtures::TemporaryFolder tmp;
    fixtures::writeFileBytes(tmp.path() / "file", "x");
    OpenFolder file(tmp.path() / "file");  // O_DIRECTORY refuses it: fd -1
    std::vector<folders::FolderEntry> entries;
    EXPECT_FALSE(folders::readFolder(file.fd(), entries));
    EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace tessavox
