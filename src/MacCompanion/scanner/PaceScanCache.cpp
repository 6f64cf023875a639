/*
 * Remembers, per executable path, whether a marker search found anything, and carries those
 * answers between runs in a JSON file. The constructor loads the file into a map; lookups compare
 * the stored size and modification time with the file's present ones, so a changed executable
 * counts as unknown. Quick facts attach to a matching entry or wait in a second map until store()
 * creates one. Changes stay in memory until a flush copies the map under the lock and then encodes
 * and writes the copy without it.
 */
#include "MacCompanion/scanner/PaceScanCache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"

namespace tessavox {
namespace {

constexpr std::string_view kCacheFileName = "pace-scan-cache.json";
// Far beyond any real plug-in collection (about 150 bytes per entry); a larger
// file is not ours and is treated as malformed.
constexpr std::size_t kMaxCacheFileBytes = 64 * 1024 * 1024;

struct FileAttributes {
    double mtime = 0;
    std::int64_t size = 0;
};

// Follows links: the cached answer is about the file the search reads.
std::optional<FileAttributes> attributesOf(const std::filesystem::path& url) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileAttributes{
        systemcalls::secondsSince1970(systemcalls::modificationTime(st)),
        static_cast<std::int64_t>(st.st_size)};
}

// Extra fields are ignored, but a missing or mistyped one rejects the entry. {"mtime": 100.5,
// "size": 4096, "hasPace": false} decodes with no quick facts; adding "arm64" without "quickClean"
// gives nullopt, and so does a size written as 4096.0, which is not an integer.
std::optional<PaceScanCache::Entry> decodeEntry(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto mtime = value.find("mtime");
    const auto size = value.find("size");
    const auto hasPace = value.find("hasPace");
    if (mtime == value.end() || !mtime->is_number() || size == value.end() ||
        !size->is_number_integer() || hasPace == value.end() || !hasPace->is_boolean()) {
        return std::nullopt;
    }
    // The parser holds non-negative integers as unsigned, so a size such as 9223372036854775808
    // passes the integer test yet would turn negative in the signed field.
    if (size->is_number_unsigned() &&
        size->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    PaceScanCache::Entry entry{mtime->get<double>(), size->get<std::int64_t>(),
                               hasPace->get<bool>(), std::nullopt};
    // The quick test's facts are optional, but both or neither.
    const auto arm64 = value.find("arm64");
    const auto quickClean = value.find("quickClean");
    const bool hasArm64Field = arm64 != value.end();
    const bool hasCleanField = quickClean != value.end();
    if (hasArm64Field || hasCleanField) {
        if (!hasArm64Field || !hasCleanField || !arm64->is_boolean() || !quickClean->is_boolean()) {
            return std::nullopt;
        }
        entry.quick = PaceScanCache::QuickFacts{arm64->get<bool>(), quickClean->get<bool>()};
    }
    return entry;
}

bool sameFile(const PaceScanCache::Entry& entry, const PaceScanCache::Stamp& stamp) {
    return entry.size == stamp.size && std::fabs(entry.mtime - stamp.mtime) < 1.0;
}

// Every entry must decode, or the whole file is ignored (it is rewritten at the
// next flush).
std::map<std::string, PaceScanCache::Entry> readEntries(const std::filesystem::path& file) {
    // Asking for one byte beyond the limit makes an oversized file recognisable, instead of
    // parsing a cut-off prefix of it.
    const auto bytes = paths::readFilePrefix(file, kMaxCacheFileBytes + 1);
    if (!bytes || bytes->size() > kMaxCacheFileBytes) {
        return {};
    }
    const auto root = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value, which is not an object either,
    // so this one test covers both cases.
    if (!root.is_object()) {
        return {};
    }
    std::map<std::string, PaceScanCache::Entry> entries;
    for (const auto& [path, value] : root.items()) {
        const auto entry = decodeEntry(value);
        if (!entry) {
            return {};
        }
        entries.emplace(path, *entry);
    }
    return entries;
}

// A single write may take fewer bytes than offered: if 6 of 10 are accepted, the loop goes on with
// the last 4. An interrupted call is repeated, any other error ends in false.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Readers see either the old file or the complete new one, never a torn write.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
    // The temporary file sits beside the target because rename replaces atomically only within one
    // file system. mkstemp fills in the X characters in place, hence the mutable string.
    std::string tmpl = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return;
    }
    const bool ok = writeAll(fd, bytes);
    // Closed whether or not the write succeeded, and its result counts, since close can report a
    // delayed write error. Only a complete file may replace the old one.
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(tmpl.c_str(), file.c_str()) != 0) {
        ::unlink(tmpl.c_str());
    }
}

}  // namespace

// Instances are held by pointer in a static map, so the returned reference stays valid as further
// locations are added. The lock spans creation, so two threads asking for the same location cannot
// both load it.
PaceScanCache& PaceScanCache::shared(const HostEnvironment& env) {
    static std::mutex instancesLock;
    static std::map<std::string, std::unique_ptr<PaceScanCache>> instances;
    const auto url = cacheURLFor(env);
    const auto key = paths::standardized(url);
    std::lock_guard guard(instancesLock);
    auto& instance = instances[key];
    if (!instance) {
        // Creation reads one small file; it happens once per location.
        instance = std::make_unique<PaceScanCache>(url);
    }
    return *instance;
}

// Prefers the companion's support folder, then the environment's temporary folder, then the
// system's, and finally /tmp. The temporary choices get a subfolder named after the bundle
// identifier.
std::filesystem::path PaceScanCache::cacheURLFor(const HostEnvironment& env) {
    if (!env.applicationSupportDirectory.empty()) {
        return env.companionSupportDirectory() / kCacheFileName;
    }
    auto temporary = env.temporaryDirectory;
    if (temporary.empty()) {
        // Never fall back to the working directory.
        std::error_code ec;
        temporary = std::filesystem::temp_directory_path(ec);
        if (ec) {
            temporary = "/tmp";
        }
    }
    return temporary / kBundleIdentifier / kCacheFileName;
}

PaceScanCache::PaceScanCache(std::filesystem::path cacheURL) : cacheURL_(std::move(cacheURL)) {
    std::error_code ec;
    std::filesystem::create_directories(cacheURL_.parent_path(), ec);  // failure: flush fails too
    entries_ = readEntries(cacheURL_);
}

// Uses the same conversion as attributesOf(), so stamps made here and those read by lookup(url)
// are comparable.
PaceScanCache::Stamp PaceScanCache::stampOf(const struct stat& st) {
    return Stamp{systemcalls::secondsSince1970(systemcalls::modificationTime(st)),
                 static_cast<std::int64_t>(st.st_size)};
}

// nullopt means "not known", which callers must keep apart from a stored false; a file whose
// attributes cannot be read also gives nullopt.
std::optional<bool> PaceScanCache::lookup(const std::filesystem::path& url) {
    const auto attributes = attributesOf(url);
    if (!attributes) {
        return std::nullopt;
    }
    return lookup(url, Stamp{attributes->mtime, attributes->size});
}

std::optional<bool> PaceScanCache::lookup(const std::filesystem::path& url, const Stamp& stamp) {
    const auto found = entry(url, stamp);
    if (!found) {
        return std::nullopt;
    }
    return found->hasPace;
}

// Returns a copy, so the result stays usable after the lock is released and the map changes.
std::optional<PaceScanCache::Entry> PaceScanCache::entry(const std::filesystem::path& url,
                                                         const Stamp& stamp) {
    const auto key = paths::standardized(url);
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !sameFile(it->second, stamp)) {
        return std::nullopt;
    }
    return it->second;
}

void PaceScanCache::noteQuickFacts(const std::filesystem::path& url, const Stamp& stamp,
                                   const QuickFacts& facts) {
    auto key = paths::standardized(url);
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it != entries_.end() && sameFile(it->second, stamp)) {
        // Repeating facts already held leaves the flags alone, so scanning unchanged files does
        // not cause a rewrite.
        if (it->second.quick != facts) {
            it->second.quick = facts;
            dirty_ = true;
            factsAdded_ = true;
        }
        return;
    }
    // Parked facts replace earlier ones for the same path and do not mark the cache dirty, because
    // flush() writes only `entries_`.
    pendingFacts_.insert_or_assign(std::move(key), std::make_pair(stamp, facts));
}

void PaceScanCache::store(const std::filesystem::path& url, bool hasPace) {
    const auto attributes = attributesOf(url);
    if (!attributes) {
        return;
    }
    store(url, Stamp{attributes->mtime, attributes->size}, hasPace);
}

void PaceScanCache::store(const std::filesystem::path& url, const Stamp& stamp, bool hasPace) {
    const auto key = paths::standardized(url);
    std::lock_guard guard(lock_);
    // A new path gets a default entry here with size 0 and no quick facts, so there is nothing to
    // carry over from it.
    Entry& entry = entries_[key];
    std::optional<QuickFacts> quick;
    if (sameFile(entry, stamp)) {
        quick = entry.quick;
    }
    // Parked facts take precedence over the entry's own, but only if their stamp fits. Facts noted
    // at size 4096 are dropped when the answer is stored for size 5000; they are erased either
    // way.
    if (const auto pending = pendingFacts_.find(key); pending != pendingFacts_.end()) {
        const Entry noted{pending->second.first.mtime, pending->second.first.size, false, std::nullopt};
        if (sameFile(noted, stamp)) {
            quick = pending->second.second;
        }
        pendingFacts_.erase(pending);
    }
    entry = Entry{stamp.mtime, stamp.size, hasPace, quick};
    dirty_ = true;
}

// The check has its own scope because flush() takes the same non-recursive mutex; calling it with
// the lock held would deadlock.
void PaceScanCache::flushNewQuickFacts() {
    {
        std::lock_guard guard(lock_);
        if (!factsAdded_) {
            return;
        }
    }
    flush();
}

void PaceScanCache::flush() {
    std::map<std::string, Entry> snapshot;
    {
        std::lock_guard guard(lock_);
        if (!dirty_) {
            return;
        }
        // Copying and clearing the flags under one lock means a change made during the write sets
        // `dirty_` again and is left for the next flush.
        snapshot = entries_;
        dirty_ = false;
        factsAdded_ = false;
    }
    try {
        nlohmann::json root = nlohmann::json::object();
        for (const auto& [path, entry] : snapshot) {
            nlohmann::json& value = root[path];
            // The field names must stay in step with decodeEntry(), where one entry that fails to
            // decode discards the whole file.
            value = {{"mtime", entry.mtime}, {"size", entry.size}, {"hasPace", entry.hasPace}};
            if (entry.quick) {
                value["arm64"] = entry.quick->hasArm64;
                value["quickClean"] = entry.quick->clean;
            }
        }
        // Paths that are not valid UTF-8 are written with replacement characters
        // rather than failing the whole file.
        writeAtomically(cacheURL_,
                        root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        // A cache that cannot be written only costs a search next time.
    }
}

}  // namespace tessavox
