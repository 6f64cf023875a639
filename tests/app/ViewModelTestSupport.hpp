#pragma once
// Helpers of the view model tests: waiting on the event loop, a folder chooser
// that answers from a script, and background work whose results the test
// hands out one call at a time, so the order of arrivals is the test's choice.
#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MacCompanion/app/CompanionBackgroundWork.hpp"
#include "MacCompanion/app/CompanionFolderChooser.hpp"
#include "MacCompanion/app/CompanionViewModel.hpp"
#include "MacCompanion/installer/UnpackError.hpp"
#include "support/EventLoopWaiting.hpp"

namespace tessavox::testing {

// Every background thread has ended and its result has been taken.
inline bool waitForQuiet(const CompanionViewModel& model) {
    return waitUntil([&] { return model.pendingBackgroundResults() == 0; });
}

// Display names in order, a selected one marked with "*".
inline std::vector<std::string> namesOf(const std::vector<DiscoveredMacPlugin>& plugins) {
    std::vector<std::string> names;
    for (const auto& p : plugins) {
        names.push_back(p.displayName + (p.isSelected ? "*" : ""));
    }
    return names;
}

class ScriptedFolderChooser : public CompanionFolderChooser {
  public:
    std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                      const std::string& message) override {
        titles.push_back(title);
        messages.push_back(message);
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
};

// Background work held at the test's command. Each scan and each protection
// check is a numbered call that blocks until the test releases it; detections
// of a check are sent when the test says. Unpacking answers at once from a
// table by file name. shutdown() releases everything (before the view model is
// destroyed, which waits for its threads).
class ScriptedWork {
  public:
    struct PaceCall {
        std::vector<DiscoveredMacPlugin> plugins;
        CompanionBackgroundWork::Detection onDetected;
        std::deque<std::pair<std::string, std::string>> detections;  // to send
        bool finish = false;
    };

    CompanionBackgroundWork work() {
        CompanionBackgroundWork w;
        w.cleanupStaleStagingDirectories = [] {};
        w.scanInstalledPlugins = [this] {
            std::unique_lock lock(mutex_);
            const int call = scanCalls_++;
            changed_.notify_all();
            changed_.wait(lock, [&] { return shutdown_ || scanResults_.contains(call); });
            return shutdown_ && !scanResults_.contains(call) ? InstalledScanResult{}
                                                             : scanResults_.at(call);
        };
        w.scanUnverifiedPluginsForPace =
            [this](const std::vector<DiscoveredMacPlugin>& plugins,
                   const CompanionBackgroundWork::Detection& onDetected, StopToken stop) {
                std::unique_lock lock(mutex_);
                paceCalls_.push_back(
                    std::make_shared<PaceCall>(PaceCall{plugins, onDetected, {}, false}));
                auto pace = paceCalls_.back();
                changed_.notify_all();
                for (;;) {
                    const auto due = [&] {
                        return shutdown_ || pace->finish || !pace->detections.empty();
                    };
                    if (paceHonoursStop) {
                        // A stop request notifies nobody: look at it between short waits.
                        while (!changed_.wait_for(lock, std::chrono::milliseconds(5), due) &&
                               !stop.stopRequested()) {
                        }
                    } else {
                        changed_.wait(lock, due);
                    }
                    while (!pace->detections.empty()) {
                        auto [id, reason] = pace->detections.front();
                        pace->detections.pop_front();
                        lock.unlock();
                        pace->onDetected(id, reason);
                        lock.lock();
                    }
                    if (shutdown_ || pace->finish || (paceHonoursStop && stop.stopRequested())) {
                        return;
                    }
                }
            };
        w.unpack = [this](const std::filesystem::path& url, std::filesystem::path*) {
            std::unique_lock lock(mutex_);
            unpacksEntered_.insert(url.filename().string());
            changed_.wait(
                lock, [&] { return shutdown_ || !heldUnpacks_.contains(url.filename().string()); });
            if (unpackFactory) {
                return unpackFactory(url);
            }
            const auto it = unpackResults.find(url.filename().string());
            if (it == unpackResults.end()) {
                throw UnpackError(1, "No plug-ins found in " + url.filename().string() + ".");
            }
            return it->second;
        };
        w.measureCustomFolder = [](const std::filesystem::path&) {
            return FolderStatistics{10, 1, false};
        };
        w.discoverReceiptAssets = [this](const DiscoveredMacPlugin& plugin) {
            std::lock_guard lock(mutex_);
            receiptLookups.push_back(plugin.id);
            return receiptAnswer;
        };
        return w;
    }

    // Waits (on the event loop) until the scan call `n` has started.
    bool waitForScanCall(int n) {
        return waitUntil([&] {
            std::lock_guard lock(mutex_);
            return scanCalls_ > n;
        });
    }
    void deliverScan(int n, InstalledScanResult result) {
        std::lock_guard lock(mutex_);
        scanResults_[n] = std::move(result);
        changed_.notify_all();
    }
    bool waitForPaceCall(int n) {
        return waitUntil([&] {
            std::lock_guard lock(mutex_);
            return static_cast<int>(paceCalls_.size()) > n;
        });
    }
    std::vector<DiscoveredMacPlugin> paceCallPlugins(int n) {
        std::lock_guard lock(mutex_);
        return paceCalls_.at(n)->plugins;
    }
    int paceCallCount() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(paceCalls_.size());
    }
    void detect(int n, const std::string& id, const std::string& reason) {
        std::lock_guard lock(mutex_);
        paceCalls_.at(n)->detections.emplace_back(id, reason);
        changed_.notify_all();
    }
    void finishPace(int n) {
        std::lock_guard lock(mutex_);
        paceCalls_.at(n)->finish = true;
        changed_.notify_all();
    }
    bool paceCallFinished(int n) {
        std::lock_guard lock(mutex_);
        return paceCalls_.at(n)->finish;
    }
    int scanCalls() {
        std::lock_guard lock(mutex_);
        return scanCalls_;
    }
    // Unpacking a file of this name waits until it is released.
    void holdUnpack(const std::string& name) {
        std::lock_guard lock(mutex_);
        heldUnpacks_.insert(name);
    }
    bool waitForUnpackEntered(const std::string& name) {
        return waitUntil([&] {
            std::lock_guard lock(mutex_);
            return unpacksEntered_.contains(name);
        });
    }
    void releaseUnpack(const std::string& name) {
        std::lock_guard lock(mutex_);
        heldUnpacks_.erase(name);
        changed_.notify_all();
    }
    void shutdown() {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        changed_.notify_all();
    }

    // Set before the view model runs; read under the lock by the workers.
    std::map<std::string, UnpackedResult> unpackResults;
    // When set, answers every unpacking instead (called under the lock).
    std::function<UnpackedResult(const std::filesystem::path&)> unpackFactory;
    std::vector<DiscoveredAssetFolder> receiptAnswer;
    std::vector<std::string> receiptLookups;
    // Checks end when asked to stop, like the real one (which finishes the
    // searches it has begun); otherwise they run on until finished, so late
    // results can be sent.
    bool paceHonoursStop = false;

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int scanCalls_ = 0;
    std::map<int, InstalledScanResult> scanResults_;
    std::vector<std::shared_ptr<PaceCall>> paceCalls_;
    std::set<std::string> heldUnpacks_;
    std::set<std::string> unpacksEntered_;
    bool shutdown_ = false;
};

}  // namespace tessavox::testing
