#pragma once
// Results of the protection-marker searches, remembered across runs in
// "pace-scan-cache.json" in the application-support folder, keyed by
// standardized executable path and valid while size and modification time
// (within one second) are unchanged. Thread-safe: `entries_` and `dirty_` are
// only touched under the lock; attribute reads, encoding and the file write
// happen outside it.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MacCompanion/platform/HostEnvironment.hpp"

namespace tessavox {

class PaceScanCache {
public:
    // What the inspection's quick test learnt from the executable itself, kept
    // with its entry so that a scan of the unchanged file need not read it.
    struct QuickFacts {
        bool hasArm64 = false;
        bool clean = false;  // no marker in its head, no encrypted arm64 code

        bool operator==(const QuickFacts&) const = default;
    };

    struct Entry {
        double mtime = 0;       // seconds since 1970
        std::int64_t size = 0;  // bytes
        bool hasPace = false;
        std::optional<QuickFacts> quick;

        bool operator==(const Entry&) const = default;
    };

    // The process-wide cache of the application-support folder of `env`
    // (created on first use; one instance per cache file location).
    static PaceScanCache& shared(const HostEnvironment& env);

    // Reads the cache file at `cacheURL` (missing or malformed: empty cache).
    explicit PaceScanCache(std::filesystem::path cacheURL);

    // The executable's size and modification time, which key its answer.
    struct Stamp {
        double mtime = 0;
        std::int64_t size = 0;
    };
    static Stamp stampOf(const struct stat& st);

    std::optional<bool> lookup(const std::filesystem::path& url);
    void store(const std::filesystem::path& url, bool hasPace);
    // The same with the executable's stamp already read (links followed).
    std::optional<bool> lookup(const std::filesystem::path& url, const Stamp& stamp);
    void store(const std::filesystem::path& url, const Stamp& stamp, bool hasPace);
    // The whole entry of the executable with this stamp, if there is one.
    std::optional<Entry> entry(const std::filesystem::path& url, const Stamp& stamp);
    // Keeps the quick test's facts with the file's entry: at once when it has
    // one for this stamp, otherwise when store() gives it one.
    void noteQuickFacts(const std::filesystem::path& url, const Stamp& stamp,
                        const QuickFacts& facts);
    // Writes the entries atomically when they changed since the last flush.
    void flush();
    // The same, but only when quick facts were added to entries read from the
    // file (which a search with nothing to do would otherwise never write).
    void flushNewQuickFacts();

    [[nodiscard]] const std::filesystem::path& cacheURL() const { return cacheURL_; }
    static std::filesystem::path cacheURLFor(const HostEnvironment& env);

private:
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    // Facts noted before their file had an entry of the same stamp.
    std::map<std::string, std::pair<Stamp, QuickFacts>> pendingFacts_;
    std::filesystem::path cacheURL_;
    bool dirty_ = false;
    bool factsAdded_ = false;
};

}  // namespace tessavox
