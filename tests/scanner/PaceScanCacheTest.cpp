#include "MacCompanion/scanner/PaceScanCache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "MacCompanion/scanner/PaceMarkerScan.hpp"
#include "support/FakeMacLayout.hpp"
#include "support/MachOWriter.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBaseTime = 1'700'000'000;

// Sets the modification time exactly so no test depends on the clock.
void setMTime(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class PaceScanCacheTest : public ::testing::Test {
  protected:
    fs::path executable(const std::string& name, const std::string& bytes = "clean code") {
        const auto file = layout_.root() / "Library/Audio/Plug-Ins/VST3" / (name + ".vst3") /
                          "Contents/MacOS" / name;
        fixtures::writeFileBytes(file, bytes);
        setMTime(file, kBaseTime, 250'000'000);
        return file;
    }
    fs::path cacheFile() const { return PaceScanCache::cacheURLFor(layout_.env()); }

    fixtures::FakeMacLayout layout_;
};

TEST_F(PaceScanCacheTest, LocationAndOneInstancePerLocation) {
    EXPECT_EQ(cacheFile(), layout_.env().applicationSupportDirectory / kBundleIdentifier /
                               "pace-scan-cache.json");
    EXPECT_EQ(&PaceScanCache::shared(layout_.env()), &PaceScanCache::shared(layout_.env()));
    EXPECT_TRUE(fs::is_directory(cacheFile().parent_path()));  // created with the cache

    auto noSupport = layout_.env();
    noSupport.applicationSupportDirectory.clear();
    EXPECT_EQ(PaceScanCache::cacheURLFor(noSupport),
              noSupport.temporaryDirectory / kBundleIdentifier / "pace-scan-cache.json");
    EXPECT_NE(&PaceScanCache::shared(noSupport), &PaceScanCache::shared(layout_.env()));
}

TEST_F(PaceScanCacheTest, EntriesSurviveAFlushAndGoStaleWhenTheFileChanges) {
    const auto a = executable("A");
    const auto b = executable("B");
    {
        PaceScanCache cache(cacheFile());
        EXPECT_EQ(cache.lookup(a), std::nullopt);
        cache.store(a, true);
        cache.store(b, false);
        cache.store(layout_.base() / "missing", true);  // unreadable attributes: ignored
        cache.flush();
    }
    PaceScanCache reread(cacheFile());
    EXPECT_EQ(reread.lookup(a), true);
    EXPECT_EQ(reread.lookup(a.parent_path() / "." / "A"), true);  // standardized key
    EXPECT_EQ(reread.lookup(b), false);
    EXPECT_EQ(reread.lookup(layout_.base() / "missing"), std::nullopt);

    setMTime(a, kBaseTime, 999'000'000);  // 0.749 s later: still the same file
    EXPECT_EQ(reread.lookup(a), true);
    setMTime(a, kBaseTime + 1, 250'000'000);  // exactly one second: stale
    EXPECT_EQ(reread.lookup(a), std::nullopt);
    setMTime(a, kBaseTime - 5, 0);
    EXPECT_EQ(reread.lookup(a), std::nullopt);

    fixtures::writeFileBytes(b, "clean code!");  // size changed
    setMTime(b, kBaseTime, 250'000'000);
    EXPECT_EQ(reread.lookup(b), std::nullopt);
}

TEST_F(PaceScanCacheTest, UnreadableCacheFilesGiveAnEmptyCache) {
    const auto a = executable("A");
    const std::string key = a.string();
    const std::string good = R"({"mtime": 1700000000.25, "size": 10, "hasPace": true})";
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty file", ""},
        {"not JSON", "{\"" + key + "\": "},
        {"an array", "[]"},
        {"missing hasPace", R"({")" + key + R"(": {"mtime": 1700000000.25, "size": 10}})"},
        {"fractional size",
         R"({")" + key + R"(": {"mtime": 1700000000.25, "size": 10.5, "hasPace": true}})"},
        {"string mtime", R"({")" + key + R"(": {"mtime": "now", "size": 10, "hasPace": true}})"},
        {"quick facts only in part",
         R"({")" + key + R"(": {"mtime": 1700000000.25, "size": 10, "hasPace": true, "arm64": true}})"},
        {"quick facts not booleans",
         R"({")" + key +
             R"(": {"mtime": 1700000000.25, "size": 10, "hasPace": true, "arm64": 1, "quickClean": 0}})"},
        {"one bad entry spoils the file",
         R"({")" + key + R"(": )" + good + R"(, "/x": {"mtime": 1, "size": 1, "hasPace": 1}})"},
    };
    for (const auto& [name, content] : cases) {
        fixtures::writeFileBytes(cacheFile(), content);
        EXPECT_EQ(PaceScanCache(cacheFile()).lookup(a), std::nullopt) << name;
    }
    fixtures::writeFileBytes(cacheFile(), R"({")" + key + R"(": )" + good + "}");
    EXPECT_EQ(PaceScanCache(cacheFile()).lookup(a), true);  // the shape the cases damage
}

TEST_F(PaceScanCacheTest, QuickFactsTravelWithTheirEntry) {
    const auto a = executable("A");
    const auto b = executable("B");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    const auto stamp = PaceScanCache::stampOf(st);
    const PaceScanCache::QuickFacts armClean{true, true};
    {
        PaceScanCache cache(cacheFile());
        // Noted before the search gives A an entry, kept once it does.
        cache.noteQuickFacts(a, stamp, armClean);
        EXPECT_EQ(cache.entry(a, stamp), std::nullopt);
        cache.store(a, false);
        // Noted for another version of B than the one stored: dropped.
        cache.noteQuickFacts(b, {stamp.mtime + 5, stamp.size}, armClean);
        cache.store(b, false);
        cache.flush();
    }
    {
        PaceScanCache reread(cacheFile());
        EXPECT_EQ(reread.entry(a, stamp),
                  (PaceScanCache::Entry{stamp.mtime, stamp.size, false, armClean}));
        EXPECT_EQ(reread.entry(b, stamp)->quick, std::nullopt);
        EXPECT_EQ(reread.entry(a, {stamp.mtime, stamp.size + 1}), std::nullopt);
        // Facts added to an entry read from the file are written even by a
        // flush that writes nothing else.
        reread.noteQuickFacts(b, stamp, {false, true});
        reread.flushNewQuickFacts();
    }
    EXPECT_EQ(PaceScanCache(cacheFile()).entry(b, stamp)->quick,
              (PaceScanCache::QuickFacts{false, true}));
}

TEST_F(PaceScanCacheTest, FlushWritesOnlyChanges) {
    PaceScanCache cache(cacheFile());
    cache.flush();
    EXPECT_FALSE(fs::exists(cacheFile()));
    cache.store(executable("A"), true);
    cache.flush();
    ASSERT_TRUE(fs::exists(cacheFile()));
    fs::remove(cacheFile());
    cache.flush();  // nothing changed since
    EXPECT_FALSE(fs::exists(cacheFile()));
    // No temporary file is left beside the cache.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(cacheFile().parent_path()), fs::directory_iterator()),
        0);
}

DiscoveredMacPlugin pluginFor(const fs::path& executableURL, bool compatible = true) {
    DiscoveredMacPlugin plugin;
    plugin.bundleURL = executableURL.parent_path().parent_path().parent_path();
    plugin.id = plugin.bundleURL.string() + "|installed";
    plugin.executableURL = executableURL;
    plugin.hasAppleSilicon = compatible;
    return plugin;
}

TEST_F(PaceScanCacheTest, BackgroundScanReportsAndRemembersMarkers) {
    const std::string code = fixtures::writeThinMachO({});
    std::vector<DiscoveredMacPlugin> plugins{
        pluginFor(executable("Clean", code)),
        pluginFor(executable("Paceap", code + "com.paceap.eden")),
        pluginFor(executable("Eden", code + std::string(200'000, 'P') + "PACEEden")),
        pluginFor(executable("Lib", code + "libpace.dylib")),
        pluginFor(executable("ILok", code + "iLok")),
        pluginFor(executable("IntelOnly", code + "libpace"), false),
        pluginFor(executable("CachedClean", code)),
        pluginFor(executable("Missing", code)),
    };
    auto drm = pluginFor(executable("AlreadyFlagged", code + "libpace"));
    drm.usesLikelyUnsupportedDRM = true;
    plugins.push_back(drm);
    fs::remove(plugins[7].executableURL);
    PaceScanCache::shared(layout_.env()).store(plugins[6].executableURL, true);

    std::mutex lock;
    std::multiset<std::string> detected;
    MacPluginScanner::scanUnverifiedPluginsForPace(
        layout_.env(), plugins, [&](const std::string& id, const std::string& reason) {
            EXPECT_EQ(reason, kPaceReason);
            std::lock_guard guard(lock);
            detected.insert(id);
        });
    EXPECT_EQ(detected, (std::multiset<std::string>{plugins[1].id, plugins[2].id, plugins[3].id}));

    PaceScanCache written(cacheFile());
    const std::vector<std::optional<bool>> expected{
        false, true, true, true, false, std::nullopt, true, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        EXPECT_EQ(written.lookup(plugins[i].executableURL), expected[i]) << plugins[i].id;
    }
}

TEST_F(PaceScanCacheTest, NothingToSearchWritesNothing) {
    const auto intel = pluginFor(executable("Intel", "libpace"), false);
    const auto cached = pluginFor(executable("Cached", "libpace"));
    // A pending change that a flush would write out.
    PaceScanCache::shared(layout_.env()).store(cached.executableURL, false);

    bool called = false;
    MacPluginScanner::scanUnverifiedPluginsForPace(
        layout_.env(), {intel, cached},
        [&](const std::string&, const std::string&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(cacheFile()));
}

TEST_F(PaceScanCacheTest, AStoppedBackgroundScanStartsNoFurtherSearch) {
    const std::string marked = fixtures::writeThinMachO({}) + "libpace.dylib";
    const std::vector<DiscoveredMacPlugin> plugins{pluginFor(executable("One", marked)),
                                                   pluginFor(executable("Two", marked))};
    StopSource stop;
    stop.requestStop();
    bool called = false;
    MacPluginScanner::scanUnverifiedPluginsForPace(
        layout_.env(), plugins, [&](const std::string&, const std::string&) { called = true; },
        stop.token());
    EXPECT_FALSE(called);
    // What was not searched stays unknown, to be searched next time.
    EXPECT_EQ(PaceScanCache::shared(layout_.env()).lookup(plugins[0].executableURL), std::nullopt);
}

}  // namespace
}  // namespace tessavox
