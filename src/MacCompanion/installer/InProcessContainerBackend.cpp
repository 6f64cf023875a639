#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "MacCompanion/installer/ArchiveExtraction.hpp"
#include "MacCompanion/installer/ContainerBackend.hpp"
#include "MacCompanion/installer/DiskImageExtraction.hpp"

namespace tessavox {
namespace {

class InProcessContainerBackend final : public ContainerBackend {
  public:
    explicit InProcessContainerBackend(HostEnvironment env) : env_(std::move(env)) {}

    std::optional<std::filesystem::path> attachDiskImage(const std::filesystem::path& image,
                                                         const std::filesystem::path& workDir,
                                                         ExtractionBudget& budget) override {
        return extractDiskImage(env_, image, workDir, budget);
    }

    // The "mount point" is our own extracted copy: detaching removes it.
    void detachDiskImage(const std::filesystem::path& mountPoint) noexcept override {
        std::error_code ec;
        std::filesystem::remove_all(mountPoint, ec);
    }

    bool expandPackage(const std::filesystem::path& package,
                       const std::filesystem::path& destination,
                       ExtractionBudget& budget) override {
        return expandInstallerPackage(package, destination, budget);
    }

  private:
    HostEnvironment env_;
};

}  // namespace

std::unique_ptr<ContainerBackend> makeInProcessContainerBackend(const HostEnvironment& env) {
    return std::make_unique<InProcessContainerBackend>(env);
}

std::unique_ptr<ContainerBackend> makeDefaultContainerBackend(const HostEnvironment& env) {
#if defined(__APPLE__)
    return makeSystemToolContainerBackend(env);
#else
    return makeInProcessContainerBackend(env);
#endif
}

}  // namespace tessavox
