// macOS: the system's own panels, the Finder, AirDrop through the sharing
// service, the Local Network privacy pane, and a power assertion that keeps
// the Mac from idle sleep during a send or an export.
#import <AppKit/AppKit.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "ui/PlatformServices.hpp"

namespace tessavox::ui {
namespace {

NSString* ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

NSArray<UTType*>* typesFor(const std::vector<std::string>& extensions) {
    NSMutableArray<UTType*>* types = [NSMutableArray array];
    for (const auto& ext : extensions) {
        if (ext == "zip") {
            [types addObject:UTTypeZIP];
        } else if (UTType* t = [UTType typeWithFilenameExtension:ns(ext) conformingToType:UTTypeData]) {
            [types addObject:t];
        }
    }
    return types;
}

class PowerAssertion final : public SleepInhibition {
  public:
    explicit PowerAssertion(IOPMAssertionID id) : id_(id) {}
    ~PowerAssertion() override { IOPMAssertionRelease(id_); }

  private:
    IOPMAssertionID id_;
};

class NoInhibition final : public SleepInhibition {};

class MacPlatformServices final : public PlatformServices {
  public:
    void chooseFiles(const OpenPanelOptions& options,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        panel.title = ns(options.title);
        panel.message = ns(options.message);
        panel.canChooseFiles = YES;
        panel.canChooseDirectories = NO;
        panel.allowsMultipleSelection = YES;
        panel.allowedContentTypes = typesFor(options.allowedExtensions);
        std::vector<std::filesystem::path> files;
        if ([panel runModal] == NSModalResponseOK) {
            for (NSURL* url in panel.URLs) {
                files.emplace_back(url.fileSystemRepresentation);
            }
        }
        done(std::move(files));
    }

    void chooseSaveLocation(const SavePanelOptions& options,
                            std::function<void(std::optional<std::filesystem::path>)> done) override {
        NSSavePanel* panel = [NSSavePanel savePanel];
        panel.title = ns(options.title);
        if (!options.message.empty()) {
            panel.message = ns(options.message);
        }
        panel.nameFieldStringValue = ns(options.proposedName);
        if (UTType* t = [UTType typeWithFilenameExtension:ns(options.allowedExtension) conformingToType:UTTypeData]) {
            panel.allowedContentTypes = @[ t ];
        }
        if ([panel runModal] == NSModalResponseOK && panel.URL != nil) {
            done(std::filesystem::path(panel.URL.fileSystemRepresentation));
        } else {
            done(std::nullopt);
        }
    }

    std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::string& message) override {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        panel.title = ns(title);
        panel.message = ns(message);
        panel.canChooseFiles = NO;
        panel.canChooseDirectories = YES;
        panel.allowsMultipleSelection = NO;
        if ([panel runModal] == NSModalResponseOK && panel.URL != nil) {
            return std::filesystem::path(panel.URL.fileSystemRepresentation);
        }
        return std::nullopt;
    }

    void revealInFileViewer(const std::filesystem::path& file) override {
        NSURL* url = [NSURL fileURLWithPath:ns(file.string())];
        [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ url ]];
    }

    bool shareViaAirDrop(const std::filesystem::path& file) override {
        NSSharingService* airDrop = [NSSharingService sharingServiceNamed:NSSharingServiceNameSendViaAirDrop];
        NSArray* items = @[ [NSURL fileURLWithPath:ns(file.string())] ];
        if (airDrop == nil || ![airDrop canPerformWithItems:items]) {
            return false;
        }
        [airDrop performWithItems:items];
        return true;
    }

    bool canOpenLocalNetworkSettings() const override { return true; }

    void openLocalNetworkSettings() override {
        NSURL* url = [NSURL URLWithString:@"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"];
        [[NSWorkspace sharedWorkspace] openURL:url];
    }

    std::unique_ptr<SleepInhibition> preventIdleSleep(const std::string& reason) override {
        IOPMAssertionID id = 0;
        CFStringRef why = CFStringCreateWithCString(nullptr, reason.c_str(), kCFStringEncodingUTF8);
        const IOReturn result =
            IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, why, &id);
        CFRelease(why);
        if (result != kIOReturnSuccess) {
            return std::make_unique<NoInhibition>();
        }
        return std::make_unique<PowerAssertion>(id);
    }
};

}  // namespace

std::unique_ptr<PlatformServices> makeSystemPlatformServices(QQmlEngine&) {
    return std::make_unique<MacPlatformServices>();
}

}  // namespace tessavox::ui
