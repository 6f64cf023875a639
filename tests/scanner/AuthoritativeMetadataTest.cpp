/*
 * Checks how category, vendor and plug-in name candidates are worked out for a bundle from its
 * module info, its own property list, a sibling component, its identifier and its parent folder.
 * The first three tests write bundles into a temporary folder and run the full resolver on them.
 * The own property list and the identifier go in as arguments, while the module info and the
 * sibling's list have to be read from disk. The remaining tests call the identifier and folder
 * rules directly, and the last one sends the whole vendor table through the identifier rule.
 */
#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"

#include <gtest/gtest.h>

#include <set>

#include "MacCompanion/platform/Text.hpp"
#include "MacCompanion/scanner/VendorNames.hpp"
#include "support/BundleBuilder.hpp"
#include "support/FakeMacLayout.hpp"

namespace tessavox {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Category = MacPluginCategory;

std::string moduleInfoWithClasses(const json& classes) {
    return json{{"Name", "Test"}, {"Classes", classes}}.dump();
}

json audioModuleClass(const json& tags) {
    json c{{"Category", "Audio Module Class"}, {"Name", "Test"}};
    // Null tags leave the key out altogether, which is how a class without sub categories is made.
    if (!tags.is_null()) {
        c["Sub Categories"] = tags;
    }
    return c;
}

// The shared name has the vendor, colon, plug-in form that the resolver splits, but the cases
// built from this check the category alone.
json components(std::initializer_list<const char*> types) {
    json list = json::array();
    for (const char* type : types) {
        list.push_back({{"type", type}, {"name", "Maker: Test"}});
    }
    return json{{"AudioComponents", list}};
}

// One row of the category table. The constructor's defaults let a row stop at the last source it
// needs: no module info, an empty own property list, no sibling.
struct CategoryCase {
    CategoryCase(const char* caseName, const char* base, Category category,
                 std::optional<std::string> module = std::nullopt, json own = json::object(),
                 std::optional<json> sibling = std::nullopt)
        : name(caseName),
          baseName(base),
          expected(category),
          moduleInfo(std::move(module)),
          plist(std::move(own)),
          siblingPlist(std::move(sibling)) {}

    const char* name;
    const char* baseName;
    Category expected;
    std::optional<std::string> moduleInfo;
    // Written into the bundle and also handed to the resolver, so that both views agree.
    json plist;
    // With nullopt no sibling bundle is built and the resolver is told there is none.
    std::optional<json> siblingPlist;
};

fixtures::BundleSpec bundleSpec(std::string name, json plist,
                                std::optional<std::string> moduleInfo = std::nullopt) {
    fixtures::BundleSpec spec;
    spec.bundleName = std::move(name);
    spec.plist = std::move(plist);
    spec.moduleInfo = std::move(moduleInfo);
    return spec;
}

// The entries carry no name, so they can speak for a category but not for a vendor. The count is
// what matters: 8 entries of one type decide, 12 do not.
json sameTypeComponents(int count, const char* type) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"type", type}});
    }
    return json{{"AudioComponents", list}};
}

TEST(AuthoritativeMetadata, CategoryFromModuleClassesComponentTypesAndName) {
    // Each argument is the tag list of one audio module class, so Fx and Instrument in one inner
    // list make a single class with two tags.
    const auto classes = [](std::initializer_list<json> tagLists) {
        json list = json::array();
        for (const auto& tags : tagLists) {
            list.push_back(audioModuleClass(tags));
        }
        return moduleInfoWithClasses(list);
    };
    const auto instrumentSynth = classes({{"Instrument", "Synth"}});
    const auto fxAndInstrument = classes({{"Fx", "Instrument"}});

    // Module classes and component types are weighed first, and the sibling is asked when they
    // leave the answer open. An effect-like name overrides the classes once there is a valid
    // Classes array, even an empty one; without it, the name merely breaks a tie between component
    // types. So fx-Foo with aumu and aumf is an effect, while Foo MFX with aumu alone stays an
    // instrument. A class tagged both Fx and Instrument is ambiguous: an aufx sibling makes it an
    // effect, no sibling leaves it an instrument.
    const std::vector<CategoryCase> cases{
        {"instrument and synth tags", "Foo", Category::instrument, instrumentSynth},
        {"effect name beats module classes", "Foo FX", Category::effect, instrumentSynth},
        {"effect name alone decides nothing", "Foo FX", Category::unknown, std::nullopt},
        {"effect name needs a Classes array", "Foo FX", Category::unknown, R"({"Name": "Foo"})"},
        {"effect name, empty Classes array", "Foo Effect", Category::effect,
         moduleInfoWithClasses(json::array())},
        {"ambiguous class, aufx sibling", "Foo", Category::effect, fxAndInstrument, json::object(),
         components({"aufx"})},
        {"ambiguous class alone", "Foo", Category::instrument, fxAndInstrument},
        {"decided class is not overridden", "Foo", Category::instrument, instrumentSynth,
         json::object(), components({"aufx"})},
        {"Fx|Analyzer", "Foo", Category::effect, classes({{"Fx|Analyzer"}})},
        {"Spatial only", "Foo", Category::effect, classes({{"Spatial"}})},
        {"drum tag", "Foo", Category::instrument, classes({{"Drum Machine"}})},
        {"no tags, component list decides", "Foo", Category::instrument, classes({nullptr}),
         components({"aumu"})},
        {"tags of mixed types count as none", "Foo", Category::unknown,
         classes({{"Instrument", 3}})},
        {"only audio module classes count", "Foo", Category::unknown,
         moduleInfoWithClasses(json::array(
             {{{"Category", "Component Controller Class"}, {"Sub Categories", {"Instrument"}}}}))},
        {"Classes with a non-object is ignored", "Foo FX", Category::unknown,
         moduleInfoWithClasses(json::array({audioModuleClass({"Instrument"}), "x"}))},
        {"12 aumu components decide nothing", "Foo", Category::unknown, std::nullopt,
         sameTypeComponents(12, "aumu")},
        {"8 aumu components decide", "Foo", Category::instrument, std::nullopt,
         sameTypeComponents(8, "aumu")},
        {"instrument type wins a tie", "Foo", Category::instrument, std::nullopt,
         components({"aufx", "aumu"})},
        {"effect name breaks a tie", "fx-Foo", Category::effect, std::nullopt,
         components({"aumu", "aumf"})},
        {"effect name, only an instrument type", "Foo MFX", Category::instrument, std::nullopt,
         components({"aumu"})},
        {"unknown types decide nothing", "Foo", Category::unknown, std::nullopt,
         components({"aupn"})},
        {"sibling decides when nothing else did", "Foo", Category::effect, std::nullopt,
         json::object(), components({"aumx"})},
    };

    fixtures::TemporaryFolder tmp;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // A numbered folder per case keeps bundles apart that share a base name, as the many
        // called Foo do.
        const fs::path folder = tmp.path() / std::to_string(i) / "VST3";
        const auto bundle = fixtures::buildBundle(
            folder, bundleSpec(std::string(c.baseName) + ".vst3", c.plist, c.moduleInfo));
        std::optional<fs::path> sibling;
        if (c.siblingPlist) {
            // The resolver receives just the sibling's path, so the sibling's property list has to
            // exist on disk.
            sibling = fixtures::buildBundle(
                folder / "Components",
                bundleSpec(std::string(c.baseName) + ".component", *c.siblingPlist));
        }
        // The identifier is one that yields no vendor.
        const auto result = MacPluginScanner::resolveAuthoritativeMetadata(
            bundle, c.baseName, c.plist, "com.yourcompany.test", sibling);
        EXPECT_EQ(result.category, c.expected) << c.name;
    }
}

TEST(AuthoritativeMetadata, VendorsInSourceOrderAndNameCandidates) {
    fixtures::TemporaryFolder tmp;
    // The commas after the second class and after the array are not strict JSON, so the reader has
    // to accept them. The vendor ends in a JSON escape for a line break, which must be trimmed
    // along with the spaces.
    const std::string moduleInfo = R"({
        "Factory Info": {"Vendor": "  Acme Audio \n"},
        "Classes": [
            {"Category": "Audio Module Class", "Name": " Rocket ", "Sub Categories": ["Fx"]},
            {"Category": "Audio Module Class", "Name": "   "},
        ],
    })";
    // Only the first component's name counts. It is split at the colon and both halves are
    // trimmed; nothing of the second name may show up in the results.
    const json ownPlist = json{
        {"AudioComponents", json::array({{{"name", "Other Maker : Rocket AU"}, {"type", "aufx"}},
                                         {{"name", "Ignored: Second"}, {"type", "aufx"}}})}};
    // A name without a colon must add neither a vendor nor a plug-in name.
    const auto sibling = fixtures::buildBundle(
        tmp.path() / "Components",
        bundleSpec("Rocket.component",
                   json{{"AudioComponents", json::array({{{"name", "No colon here"}}})}}));
    const auto bundle = fixtures::buildBundle(tmp.path() / "Vendors Folder",
                                              bundleSpec("Rocket.vst3", ownPlist, moduleInfo));

    const auto result = MacPluginScanner::resolveAuthoritativeMetadata(
        bundle, "Rocket", ownPlist, "com.fabfilter.rocket", sibling);
    EXPECT_EQ(result.category, Category::effect);
    EXPECT_EQ(result.vendor, "Acme Audio");
    // The order is the ranking: factory vendor, component name, identifier, parent folder. The
    // first candidate is also the chosen vendor.
    EXPECT_EQ(result.vendorCandidates, (std::vector<std::string>{"Acme Audio", "Other Maker",
                                                                 "FabFilter", "Vendors Folder"}));
    // The first class name is trimmed to Rocket, the blank one is dropped, and Rocket AU is the
    // half after the colon.
    EXPECT_EQ(result.pluginNameCandidates, (std::vector<std::string>{"Rocket", "Rocket AU"}));
}

TEST(AuthoritativeMetadata, ComponentNameGivesVendorWhenNoEarlierSourceDid) {
    fixtures::TemporaryFolder tmp;
    const json plist{
        {"AudioComponents", json::array({{{"name", "Xfer Records: Serum"}, {"type", "aumu"}}})}};
    const auto bundle =
        fixtures::buildBundle(tmp.path() / "Components", bundleSpec("Serum.component", plist));
    // There is no module info, and neither this identifier nor the parent folder Components names
    // a vendor, so the component name is the single source left.
    const auto result = MacPluginScanner::resolveAuthoritativeMetadata(
        bundle, "Serum", plist, "user.plugin.serum", std::nullopt);
    EXPECT_EQ(result.category, Category::instrument);
    EXPECT_EQ(result.vendor, "Xfer Records");
    EXPECT_EQ(result.vendorCandidates, std::vector<std::string>{"Xfer Records"});
    EXPECT_EQ(result.pluginNameCandidates, std::vector<std::string>{"Serum"});
}

TEST(AuthoritativeMetadata, VendorFromBundleIdentifier) {
    // The vendor is the second non-empty part, so the TDR row works despite its extra dots, and
    // fabfilter alone gives nothing. Known keys match in either case and take the table's
    // spelling. Otherwise hyphens and underscores become spaces and words are capitalised, which
    // is why the part -maker keeps a leading space. Placeholders and blank parts give nothing.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"com.xferrecords.serum", "Xfer Records"},
        {"com.u-he.Diva", "u-he"},
        {"com.SomeMaker.x", "SomeMaker"},
        {"com.some_maker.x", "Some Maker"},
        {"com.some-maker.x", "Some Maker"},
        {"com.Some_Maker.x", "Some Maker"},
        {"com.élan-audio.x", "Élan Audio"},
        {"com.yourcompany.MyPlugin", std::nullopt},
        {"com.VST3.x", std::nullopt},
        {"com.FabFilter.ProQ3", "FabFilter"},
        {"..com...TDR..x", "Tokyo Dawn Labs"},
        {"com. uvi .falcon", "UVI"},
        {"com.fabfilter", "FabFilter"},
        {"fabfilter", std::nullopt},
        {"com. .x", std::nullopt},
        {"com.-_.x", std::nullopt},
        {"com.-maker.x", " Maker"},
        {"", std::nullopt},
    };
    for (const auto& [identifier, vendor] : cases) {
        EXPECT_EQ(MacPluginScanner::inferVendorFromBundleID(identifier), vendor) << identifier;
    }
}

TEST(AuthoritativeMetadata, VendorFromParentFolder) {
    // Standard plug-in folders and temporary drop folders are not vendors. The comparison is
    // case-sensitive, so a folder called vst3 is accepted where VST3 is not, and Tessavox later in
    // a name does not rule it out. A trailing slash on the bundle changes nothing.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"/Library/Audio/Plug-Ins/VST3/FabFilter/Pro-Q 3.vst3", "FabFilter"},
        {"/Library/Audio/Plug-Ins/VST3/FabFilter/Pro-Q 3.vst3/", "FabFilter"},
        {"/Library/Audio/Plug-Ins/VST3/Pro-Q 3.vst3", std::nullopt},
        {"/Library/Audio/Plug-Ins/Components/X.component", std::nullopt},
        {"/Users/me/Plugins/X.vst3", std::nullopt},
        {"/Users/me/Plug-Ins/X.vst3", std::nullopt},
        {"/Users/me/Work/X.vst3", std::nullopt},
        {"/tmp/TessavoxDrop-1234/X.vst3", std::nullopt},
        {"/Users/me/vst3/X.vst3", "vst3"},
        {"/Users/me/My Tessavox/X.vst3", "My Tessavox"},
        {"/X.vst3", std::nullopt},
    };
    for (const auto& [bundle, vendor] : cases) {
        EXPECT_EQ(MacPluginScanner::inferVendorFromParentFolder(bundle), vendor) << bundle;
    }
}

TEST(AuthoritativeMetadata, VendorTableHas85LowerCaseKeysFor64Vendors) {
    const auto keys = MacPluginScanner::vendorKeys();
    std::set<std::string_view> uniqueKeys;
    std::set<std::string_view> vendors;
    for (const auto& entry : keys) {
        EXPECT_FALSE(entry.key.empty());
        EXPECT_EQ(text::lowercased(entry.key), entry.key);
        // Looking up the key must lead back to its own vendor, so two equal keys with different
        // vendors would fail here.
        EXPECT_EQ(MacPluginScanner::inferVendorFromBundleID("com." + std::string(entry.key) + ".x"),
                  std::string(entry.vendor));
        uniqueKeys.insert(entry.key);
        vendors.insert(entry.vendor);
    }
    // Equal totals for keys and unique keys show that no key is repeated. Fewer vendors than keys
    // means that some vendors have several. Adding an entry to the table means changing these
    // numbers and the test's name.
    EXPECT_EQ(keys.size(), 85u);
    EXPECT_EQ(uniqueKeys.size(), 85u);
    EXPECT_EQ(vendors.size(), 64u);
}

}  // namespace
}  // namespace tessavox
