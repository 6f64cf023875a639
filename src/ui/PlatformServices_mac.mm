// macOS: the system's own panels, the Finder, AirDrop through the sharing
// service, the Local Network privacy pane, and a power assertion that keeps
// the Mac from idle sleep during a send or an export. Built with ARC.
#import <AppKit/AppKit.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "ui/PlatformServices.hpp"

// Removes the package made for AirDrop once the sharing has ended, whether it
// was sent, failed or was cancelled. The service holds its delegate weakly:
// the live ones are kept in `pending` until then.
@interface TessavoxSharedFileCleanup : NSObject <NSSharingServiceDelegate>
@property(nonatomic, strong) NSURL* file;
@end

namespace {
NSMutableSet<TessavoxSharedFileCleanup*>* pendingCleanups() {
    static NSMutableSet<TessavoxSharedFileCleanup*>* pending = [NSMutableSet set];
    return pending;
}
}  // namespace

@implementation TessavoxSharedFileCleanup
- (void)finish {
    [[NSFileManager defaultManager] removeItemAtURL:self.file error:nil];
    [pendingCleanups() removeObject:self];
}
- (void)sharingService:(NSSharingService*)service didShareItems:(NSArray*)items {
    [self finish];
}
- (void)sharingService:(NSSharingService*)service didFailToShareItems:(NSArray*)items error:(NSError*)error {
    [self finish];
}
@end

namespace tessavox::ui {
namespace {

// Text for the panels; bytes that are not UTF-8 give an empty text rather
// than nil, which AppKit's setters do not take.
NSString* ns(const std::string& s) {
    NSString* text = [NSString stringWithUTF8String:s.c_str()];
    return text != nil ? text : @"";
}

// A path is bytes, not necessarily UTF-8 text: never through NSString.
NSURL* fileURL(const std::filesystem::path& path) {
    return [NSURL fileURLWithFileSystemRepresentation:path.c_str() isDirectory:NO relativeToURL:nil];
}

// Plug-ins are bundles (folders the system shows as one item): their types
// must conform to the package type, or the panel offers them as folders it may
// not pick.
bool isBundleExtension(const std::string& ext) { return ext == "vst3" || ext == "component"; }

NSArray<UTType*>* typesFor(const std::vector<std::string>& extensions) {
    NSMutableArray<UTType*>* types = [NSMutableArray array];
    for (const auto& ext : extensions) {
        if (ext == "zip") {
            [types addObject:UTTypeZIP];
        } else if (UTType* t = [UTType typeWithFilenameExtension:ns(ext)
                                                 conformingToType:isBundleExtension(ext) ? UTTypePackage : UTTypeData]) {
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
        [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ fileURL(file) ]];
    }

    bool shareViaAirDrop(const std::filesystem::path& file) override {
        NSSharingService* airDrop = [NSSharingService sharingServiceNamed:NSSharingServiceNameSendViaAirDrop];
        NSArray* items = @[ fileURL(file) ];
        if (airDrop == nil || ![airDrop canPerformWithItems:items]) {
            return false;
        }
        TessavoxSharedFileCleanup* cleanup = [[TessavoxSharedFileCleanup alloc] init];
        cleanup.file = items[0];
        [pendingCleanups() addObject:cleanup];
        airDrop.delegate = cleanup;
        [airDrop performWithItems:items];
        return true;
    }

    // The Local Network privacy pane exists from macOS 15 on; before, the
    // system does not ask, and there is nothing to open.
    bool canOpenLocalNetworkSettings() const override {
        return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:{15, 0, 0}];
    }

    std::string localNetworkAdviceWithoutPrivacySetting() const override {
        if (canOpenLocalNetworkSettings()) {
            return {};
        }
        return "This version of macOS has no Local Network setting: make sure Wi-Fi is on, both devices are "
               "on the same network, and the firewall in System Settings → Network → Firewall allows "
               "Tessavox Companion.";
    }

    void openLocalNetworkSettings() override {
        NSURL* url = [NSURL URLWithString:@"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"];
        [[NSWorkspace sharedWorkspace] openURL:url];
    }

    std::unique_ptr<SleepInhibition> preventIdleSleep(const std::string& reason) override {
        IOPMAssertionID id = 0;
        // A reason that is not UTF-8 gives no string; the assertion still needs a name.
        CFStringRef why = CFStringCreateWithCString(nullptr, reason.c_str(), kCFStringEncodingUTF8);
        const IOReturn result = IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                                            kIOPMAssertionLevelOn,
                                                            why != nullptr ? why : CFSTR("Tessavox Companion"), &id);
        if (why != nullptr) {
            CFRelease(why);
        }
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
