// What one user action on the view model costs on the main thread with a
// large library listed, against the 16.7 ms of one 60 Hz frame: the change of
// the lists, the list models' updates and the change signals.
//   viewmodel_actions [PLUGINS]   (default 1500)
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "MacCompanion/app/CompanionViewModel.hpp"

using namespace tessavox;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the records in memory, so no plug-in has to exist on disk. With 1500 plug-ins and 40
// makers, makers 0 to 19 get 38 plug-ins each and the others 37.
std::vector<DiscoveredMacPlugin> library(int count) {
    std::vector<DiscoveredMacPlugin> plugins;
    for (int i = 0; i < count; ++i) {
        DiscoveredMacPlugin p;
        p.displayName = "Plugin " + std::to_string(i);
        p.vendorName = "Maker " + std::to_string(i % 40);
        p.bundleName = p.displayName + ".vst3";
        p.bundleURL = "/Library/Audio/Plug-Ins/VST3/" + p.bundleName;
        // The ID is derived from the bundle path, which differs for each i because the number is
        // part of the name.
        p.id = pluginRecordID(p.bundleURL, std::nullopt);
        p.hasAppleSilicon = true;
        p.category = static_cast<MacPluginCategory>(i % 3);
        for (int f = 0; f < 3; ++f) {
            DiscoveredAssetFolder folder;
            // Every maker's plug-ins share one support folder.
            folder.id = f == 0
                            ? "/Library/Application Support/Maker " + std::to_string(i % 40) + "->x"
                            : p.id + "->" + std::to_string(f);
            folder.title = "Folder " + std::to_string(f);
            folder.isIncluded = true;
            p.assetFolders.push_back(folder);
        }
        plugins.push_back(p);
    }
    return plugins;
}

// Takes its own copy to sort and needs at least one sample. The median is the element at size / 2:
// index 150 of 300, or index 0 of a single run. A median of 1.67 ms prints as 10% of a frame.
void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.3f ms  max %7.3f ms  (%5.1f%% of a frame)\n", what,
                ms[ms.size() / 2], ms.back(), 100.0 * ms[ms.size() / 2] / 16.7);
}

// Times each call separately and hands it its index, so that an action can pick another plug-in
// every time.
std::vector<double> timeEach(int times, const std::function<void(int)>& action) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        action(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1500;
    const auto plugins = library(count);

    CompanionBackgroundWork work;
    work.cleanupStaleStagingDirectories = [] {};
    work.scanInstalledPlugins = [&] { return InstalledScanResult{plugins, {}}; };
    work.scanUnverifiedPluginsForPace = [](const auto&, const auto&, StopToken) {};
    CompanionViewModel model(HostEnvironment{}, work, nullptr);
    // Someone reads the plain values on every change, as a view would.
    QObject::connect(&model, &CompanionViewModel::compatiblePluginsChanged, &model,
                     [&] { (void)model.compatibleModel()->rowCount(); });
    model.scanMac();
    // No app.exec() runs here, so events are delivered by hand until the scan has ended and no
    // result is pending; otherwise the actions below would be timed on an unfinished list.
    while (model.pendingBackgroundResults() > 0 || model.isScanning()) {
        QCoreApplication::processEvents();
    }
    std::printf("%d plug-ins listed, 3 folders each\n", count);

    // Stepping by 7 spreads the calls over the list: at 1500 plug-ins, call 215 gives 1505 % 1500
    // = 5, and none of the 300 calls repeats a plug-in.
    report("toggleSelection",
           timeEach(300, [&](int i) { model.toggleSelection(plugins[i * 7 % count].id); }));
    report("toggleAsset (shared by ~1/40)", timeEach(300, [&](int i) {
               const auto& p = plugins[i * 11 % count];
               // Folder 0 is the one with the maker's shared ID, so plug-in 11 toggles a folder
               // that plug-ins 51, 91 and so on list as well.
               model.toggleAsset(p.id, p.assetFolders[0].id);
           }));
    report("setAllSelected (search text)", timeEach(100, [&](int i) {
               // Even calls select and odd calls deselect, so that consecutive calls ask for
               // opposite states.
               model.setAllSelected(i % 2 == 0, CompanionPluginFilter::all, std::nullopt,
                                    " plugin 1");
           }));
    report("markPluginIncompatible", timeEach(300, [&](int i) {
               model.markPluginIncompatible(plugins[i * 13 % count].id, "Protected.");
           }));
    // Run once, as a second read would no longer be the first; median and max are therefore the
    // same number.
    report("plain values, first read",
           timeEach(1, [&](int) { (void)model.compatiblePluginsVariant(); }));
    report("toggleSelection + plain values", timeEach(100, [&](int i) {
               model.toggleSelection(plugins[i * 7 % count].id);
               (void)model.compatiblePluginsVariant();
           }));
    return 0;
}
