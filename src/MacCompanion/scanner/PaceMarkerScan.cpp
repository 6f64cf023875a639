#include "MacCompanion/scanner/PaceMarkerScan.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <string_view>

#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/scanner/CompatibilityRules.hpp"
#include "MacCompanion/scanner/MarkerSearch.hpp"
#include "MacCompanion/scanner/PaceScanCache.hpp"

namespace tessavox::MacPluginScanner {
namespace {

// A read-only private mapping that is unmapped and closed on every path.
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& url) {
        // O_NONBLOCK: a FIFO placed where an executable should be must not hang the scan.
        fd_ = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            return;
        }
        int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
        // The whole file is read anyway; mapping it in one go saves a page fault
        // per page.
        flags |= MAP_POPULATE;
#endif
        void* mapped =
            ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, flags, fd_, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        data_ = static_cast<const unsigned char*>(mapped);
        size_ = static_cast<std::size_t>(st.st_size);
        // One sequential pass: let the kernel read ahead aggressively.
        ::madvise(mapped, size_, MADV_SEQUENTIAL);
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<unsigned char*>(data_), size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    [[nodiscard]] const unsigned char* data() const {
        return data_;
    }
    [[nodiscard]] std::size_t size() const {
        return size_;
    }

  private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

bool scanExecutableMappedForPace(const std::filesystem::path& url) {
    const MappedFile file(url);
    if (file.data() == nullptr) {
        return false;
    }
    return containsProtectionMarker(file.data(), file.size());
}

void scanUnverifiedPluginsForPace(
    const HostEnvironment& env, const std::vector<DiscoveredMacPlugin>& plugins,
    const std::function<void(const std::string& pluginID, const std::string& reason)>& onDetected,
    StopToken stop, const std::map<std::string, PaceScanCache::Stamp>* knownStamps) {
    auto& cache = PaceScanCache::shared(env);
    const auto cached = [&](const std::filesystem::path& url) {
        if (knownStamps != nullptr) {
            if (const auto known = knownStamps->find(paths::standardized(url));
                known != knownStamps->end()) {
                return cache.lookup(url, known->second);
            }
        }
        return cache.lookup(url);
    };
    // A cached true was already reported by the quick test during inspection.
    std::vector<const DiscoveredMacPlugin*> selected;
    for (const auto& plugin : plugins) {
        if (plugin.hasAppleSilicon && !plugin.usesLikelyUnsupportedDRM &&
            !cached(plugin.executableURL)) {
            selected.push_back(&plugin);
        }
    }
    if (selected.empty()) {
        cache.flushNewQuickFacts();
        return;
    }

    const std::string reason(kPaceReason);
    std::atomic<std::size_t> next{0};
    // Each worker takes the next plug-in in list order until none is left, so
    // at most as many searches run at once as there are workers.
    auto work = [&]() noexcept {
        for (std::size_t i = next++; i < selected.size() && !stop.stopRequested(); i = next++) {
            const auto& plugin = *selected[i];
            try {
                const bool hasPace = scanExecutableMappedForPace(plugin.executableURL);
                cache.store(plugin.executableURL, hasPace);
                if (hasPace && onDetected) {
                    onDetected(plugin.id, reason);
                }
            } catch (...) {
                // One plug-in's failure (or its callback's) must not end the
                // scan or cross into another thread.
            }
        }
    };
    {
        const auto helpers = std::min<std::size_t>(kMaxConcurrentPaceScans, selected.size()) - 1;
        std::vector<StoppableThread> workers;
        workers.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            try {
                workers.emplace_back(work);
            } catch (const std::exception&) {
                break;  // fewer threads only make the scan slower
            }
        }
        work();  // the calling thread is one of the searchers
    }            // joins the helpers
    cache.flush();
}

}  // namespace tessavox::MacPluginScanner
