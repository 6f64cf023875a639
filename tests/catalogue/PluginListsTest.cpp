#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MacCompanion/catalogue/PluginLists.hpp"

using namespace tessavox;

namespace {

DiscoveredMacPlugin plugin(std::string name, MacPluginCategory category, std::optional<std::string> vendor,
                           bool selected = false) {
    DiscoveredMacPlugin p;
    p.id = name + "|installed";
    p.displayName = std::move(name);
    p.category = category;
    p.vendorName = std::move(vendor);
    p.hasAppleSilicon = true;
    p.isSelected = selected;
    return p;
}

std::vector<DiscoveredMacPlugin> sample() {
    return {
        plugin("Serum", MacPluginCategory::instrument, "Xfer Records"),
        plugin("Valhalla Room", MacPluginCategory::effect, "Valhalla DSP"),
        plugin("Serum FX", MacPluginCategory::effect, "Xfer Records"),
        plugin("Mystery", MacPluginCategory::unknown, std::nullopt),
        plugin("Diva", MacPluginCategory::instrument, "u-he"),
    };
}

std::vector<std::string> namesPassing(CompanionPluginFilter filter, std::optional<std::string> vendor,
                                      const std::string& query) {
    std::vector<std::string> names;
    for (const auto& p : sample()) {
        if (pluginPassesPickerFilters(p, filter, vendor, normalizedPickerQuery(query))) {
            names.push_back(p.displayName);
        }
    }
    return names;
}

}  // namespace

TEST(PickerFilters, CategoryVendorAndSearchMustAllPass) {
    using F = CompanionPluginFilter;
    using V = std::vector<std::string>;
    struct Case {
        F filter;
        std::optional<std::string> vendor;
        std::string query;
        V expected;
    };
    const std::vector<Case> cases = {
        {F::all, std::nullopt, "", {"Serum", "Valhalla Room", "Serum FX", "Mystery", "Diva"}},
        {F::synths, std::nullopt, "", {"Serum", "Diva"}},
        {F::effects, std::nullopt, "", {"Valhalla Room", "Serum FX"}},
        {F::other, std::nullopt, "", {"Mystery"}},
        {F::all, "XFER records", "", {"Serum", "Serum FX"}},  // vendor ignores case
        {F::all, "Nobody", "", {}},                            // no vendor never matches a chosen one
        {F::all, std::nullopt, "  SERUM \n", {"Serum", "Serum FX"}},
        {F::all, std::nullopt, "dsp", {"Valhalla Room"}},  // the vendor name is searched too
        {F::effects, "xfer records", "fx", {"Serum FX"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesPassing(c.filter, c.vendor, c.query), c.expected)
            << rawValue(c.filter) << " / " << c.vendor.value_or("-") << " / '" << c.query << "'";
    }
}

TEST(PickerFilters, SelectAllTouchesOnlyWhatThePickerLists) {
    auto plugins = sample();
    setAllSelected(plugins, true, CompanionPluginFilter::all, std::nullopt, "");
    EXPECT_EQ(selectedPlugins(plugins).size(), plugins.size());

    setAllSelected(plugins, false, CompanionPluginFilter::all, std::nullopt, " serum ");
    std::vector<std::string> still;
    for (const auto& p : selectedPlugins(plugins)) {
        still.push_back(p.displayName);
    }
    EXPECT_EQ(still, (std::vector<std::string>{"Valhalla Room", "Mystery", "Diva"}));
}

TEST(PickerFilters, SharedFolderCountsEachSelectedPluginOnce) {
    DiscoveredAssetFolder shared;
    shared.id = "/Library/Application Support/Xfer->Xfer";
    shared.isIncluded = true;
    DiscoveredAssetFolder excluded = shared;
    excluded.isIncluded = false;

    auto plugins = sample();
    plugins[0].isSelected = true;
    plugins[0].assetFolders = {shared, shared};  // the same id twice still counts once
    plugins[2].isSelected = true;
    plugins[2].assetFolders = {shared};
    plugins[4].isSelected = false;
    plugins[4].assetFolders = {shared};  // not selected
    plugins[1].isSelected = true;
    plugins[1].assetFolders = {excluded};  // not included
    EXPECT_EQ(sharedSelectedCount(plugins, "/LIBRARY/Application Support/xfer->xfer"), 2);
}
