#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "MacCompanion/installer/ContainerBackend.hpp"
#include "MacCompanion/installer/DiskImageExtraction.hpp"
#include "MacCompanion/platform/PropertyList.hpp"
#include "MacCompanion/platform/RunTool.hpp"

namespace tessavox {
namespace {

// The mount points of "hdiutil attach -plist" output, in order: a dictionary
// whose "system-entities" is an array of dictionaries, each with an optional
// string "mount-point". Anything else in that shape makes the output unusable.
std::optional<std::filesystem::path> firstMountPoint(const std::string& output) {
    const std::optional<nlohmann::json> plist = parsePropertyList(output);
    if (!plist || !plist->is_object()) {
        return std::nullopt;
    }
    const auto entities = plist->find("system-entities");
    if (entities == plist->end() || !entities->is_array()) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> first;
    for (const nlohmann::json& entity : *entities) {
        if (!entity.is_object()) {
            return std::nullopt;
        }
        if (auto mountPoint = plistString(entity, "mount-point"); mountPoint && !first) {
            first = *mountPoint;
        }
    }
    return first;
}

class SystemToolContainerBackend final : public ContainerBackend {
  public:
    explicit SystemToolContainerBackend(HostEnvironment env) : env_(std::move(env)) {}

    // hdiutil refuses an image whose licence agreement nobody answers (its
    // input is empty), and those are common among plug-in installers: such an
    // image, and any other it cannot mount, is extracted with 7-Zip instead
    // where the tool is there, as on Linux. Nothing is agreed to on the user's
    // behalf, and nothing is installed either way.
    std::optional<std::filesystem::path> attachDiskImage(const std::filesystem::path& image,
                                                         const std::filesystem::path& workDir,
                                                         ExtractionBudget& budget) override {
        const std::optional<std::string> output =
            runTool(env_.tools.hdiutil,
                    {"attach", "-nobrowse", "-readonly", "-noverify", "-plist", image.string()});
        if (auto mountPoint = output ? firstMountPoint(*output) : std::nullopt) {
            return mountPoint;
        }
        std::error_code ec;
        if (!std::filesystem::exists(env_.tools.sevenZip, ec)) {
            return std::nullopt;
        }
        auto extracted = extractDiskImage(env_, image, workDir, budget);
        if (extracted) {
            const std::lock_guard lock(mutex_);
            extracted_.insert(*extracted);
        }
        return extracted;
    }

    void detachDiskImage(const std::filesystem::path& mountPoint) noexcept override {
        {
            const std::lock_guard lock(mutex_);
            if (extracted_.erase(mountPoint) > 0) {
                std::error_code ec;
                std::filesystem::remove_all(mountPoint, ec);
                return;
            }
        }
        try {
            (void)runTool(env_.tools.hdiutil, {"detach", "-force", mountPoint.string()});
        } catch (...) {  // nothing to report: the volume stays mounted at worst
        }
    }

    // Only whether the tool ran and succeeded counts, not what it printed.
    bool expandPackage(const std::filesystem::path& package,
                       const std::filesystem::path& destination,
                       ExtractionBudget& /*budget*/) override {
        return runToolCapturing(env_.tools.pkgutil,
                                {"--expand-full", package.string(), destination.string()})
                   .exitStatus == 0;
    }

  private:
    HostEnvironment env_;
    std::mutex mutex_;
    std::set<std::filesystem::path> extracted_;  // fallback copies, removed on detach
};

}  // namespace

std::unique_ptr<ContainerBackend> makeSystemToolContainerBackend(const HostEnvironment& env) {
    return std::make_unique<SystemToolContainerBackend>(env);
}

}  // namespace tessavox
