/*
 * Feeds the plug-in list model a chain of lists and checks that each update announces the fewest
 * row signals, then checks the values a record hands to QML. In the chained test one model lives
 * through the whole table, so each step's expected rows depend on the list before it. Signal spies
 * catch what update() announces, while expectMirrors compares the resulting rows with the list and
 * with pluginToVariant. The second test examines that map itself, so that the comparison rests on
 * checked values.
 */
#include "MacCompanion/app/CompanionPluginListModel.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/CatalogueRecords.hpp"
#include "support/QtWarnings.hpp"

namespace tessavox {
namespace {

// The model tester reports through warnings.
class CompanionPluginListModelTest : public ::testing::Test {
  protected:
    fixtures::QtWarningRecorder warnings_;
};

// The id is built from the bundle URL and an absent installer name, so records in the table are
// told apart by their path.
DiscoveredMacPlugin plugin(const std::string& name) {
    auto p = fixtures::pluginAt(name, "/Library/Audio/Plug-Ins/VST3/" + name + ".vst3");
    p.id = pluginRecordID(p.bundleURL, std::nullopt);
    return p;
}

// Works on its own copy and leaves the id alone: the model must see the same row with a new value,
// not another plug-in.
DiscoveredMacPlugin selected(DiscoveredMacPlugin p) {
    p.isSelected = true;
    return p;
}

// Both ends are inclusive, as in Qt's row signals: 0..2 is three rows and 1..1 is one.
struct Range {
    int first;
    int last;
    bool operator==(const Range&) const = default;
    friend void PrintTo(const Range& r, std::ostream* os) { *os << r.first << ".." << r.last; }
};

// What one update must announce: the row ranges of each kind of signal.
struct Transition {
    const char* name;
    // The complete list after the step, not a difference from the previous one.
    std::vector<DiscoveredMacPlugin> list;
    // Removed rows are numbered as in the list before the step; inserted and changed rows as in
    // the new list.
    std::vector<Range> removed;
    std::vector<Range> inserted;
    std::vector<Range> changed;
    // A reset stands in for the row signals, so steps that expect one leave all three range lists
    // empty.
    int resets = 0;
    // True only when the number of rows differs. A removal balanced by an insertion leaves it
    // false, and a reset that adds a row still sets it.
    bool countChanges = false;
};

// rowsInserted / rowsRemoved carry (parent, first, last).
std::vector<Range> rowRanges(const QSignalSpy& spy) {
    std::vector<Range> ranges;
    for (const auto& args : spy) {
        ranges.push_back({args.at(1).toInt(), args.at(2).toInt()});
    }
    return ranges;
}

// dataChanged carries (topLeft, bottomRight, roles).
std::vector<Range> changedRanges(const QSignalSpy& spy) {
    std::vector<Range> ranges;
    for (const auto& args : spy) {
        // A stored index keeps its row as a plain number, so it can still be read once the update
        // is over.
        ranges.push_back({args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row()});
    }
    return ranges;
}

void expectMirrors(const CompanionPluginListModel& model,
                   const std::vector<DiscoveredMacPlugin>& list) {
    // Stops here on a size mismatch, because the loop below indexes the list by the model's rows.
    ASSERT_EQ(model.rowCount(), static_cast<int>(list.size()));
    EXPECT_EQ(model.count(), model.rowCount());
    EXPECT_EQ(model.plugins(), list);
    const auto names = model.roleNames();
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto& p = list[static_cast<std::size_t>(row)];
        const auto index = model.index(row);
        // These two roles are compared with the record directly; the loop below compares with
        // pluginToVariant and would miss an error that both sides share.
        EXPECT_EQ(model.data(index, CompanionPluginListModel::IdRole).toString(),
                  QString::fromStdString(p.id));
        EXPECT_EQ(model.data(index, CompanionPluginListModel::IsSelectedRole).toBool(),
                  p.isSelected);
        const auto values = pluginToVariant(p);
        for (auto it = names.begin(); it != names.end(); ++it) {
            EXPECT_EQ(model.data(index, it.key()), values.value(QString::fromUtf8(it.value())))
                << "row " << row << " role " << it.value().toStdString();
        }
    }
}

TEST_F(CompanionPluginListModelTest, UpdatesAnnounceTheSmallestChange) {
    const auto a = plugin("Alpha");
    const auto b = plugin("Bravo");
    const auto c = plugin("Charlie");
    const auto d = plugin("Delta");
    const auto e = plugin("Echo");
    // Order matters: inserting or moving a step changes what the next one must expect. In the
    // combined step the old rows are d, a, c. Removing old row 1 leaves d, c; inserting e at 0
    // gives e, d, c; c, now at row 2, loses nothing but becomes selected. Three rows stay three,
    // so no count change is due.
    const std::vector<Transition> transitions{
        {"empty to three", {a, b, c}, {}, {{0, 2}}, {}, 0, true},
        {"middle removed", {a, c}, {{1, 1}}, {}, {}, 0, true},
        {"import in front", {d, a, c}, {}, {{0, 0}}, {}, 0, true},
        {"one selected", {d, selected(a), c}, {}, {}, {{1, 1}}, 0, false},
        {"unchanged", {d, selected(a), c}, {}, {}, {}, 0, false},
        // The rows in between move, so the insert lands where the new list has it.
        {"removed, inserted and changed at once",
         {e, d, selected(c)},
         {{1, 1}},
         {{0, 0}},
         {{2, 2}},
         0,
         false},
        {"reorder", {selected(c), d, e}, {}, {}, {}, 1, false},
        {"duplicate ids", {selected(c), d, d, e}, {}, {}, {}, 1, true},
        {"back to empty", {}, {{0, 3}}, {}, {}, 0, true},
    };

    CompanionPluginListModel model;
    // Attached while the model is still empty, so it follows the rows through every step.
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    for (const auto& t : transitions) {
        SCOPED_TRACE(t.name);
        // Fresh spies for each step start at zero; they must exist before update(), whose signals
        // are read straight after it returns.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy counts(&model, &CompanionPluginListModel::countChanged);

        model.update(t.list);

        expectMirrors(model, t.list);
        EXPECT_EQ(rowRanges(removed), t.removed);
        EXPECT_EQ(rowRanges(inserted), t.inserted);
        EXPECT_EQ(changedRanges(changed), t.changed);
        EXPECT_EQ(resets.count(), t.resets);
        // A reorder is expected as a reset, so neither a move nor a layout change may appear.
        EXPECT_EQ(moves.count() + layouts.count(), 0);
        EXPECT_EQ(counts.count(), t.countChanges ? 1 : 0);
        EXPECT_TRUE(warnings_.empty()) << warnings_.text().toStdString();
    }
}

TEST_F(CompanionPluginListModelTest, VariantsCarryExactValuesAndNullForAbsent) {
    constexpr std::uint64_t kBundleBytes = 5'000'000'123;  // above 2^32
    // Both sizes need 64 bits: cut to 32, this one would become 5,032,704.
    constexpr std::uint64_t kFolderBytes = 4'300'000'000;
    auto capped = fixtures::includedFolder("Factory Patches", "/Library/Alpha/Patches",
                                           "Application Support/Alpha/Patches",
                                           {{"/Library/Alpha/Extra", "Application Support/Extra"}});
    capped.sizeBytes = kFolderBytes;
    capped.fileCount = 3000;
    capped.fileCountCapped = true;
    auto excluded = fixtures::includedFolder("Skins", "/Library/Alpha/Skins", "Skins");
    excluded.isIncluded = false;
    // Leaves a trace if excluded folders are counted: the file total would be 3007, not 3000.
    excluded.fileCount = 7;

    auto p =
        fixtures::pluginAt("Alpha", "/Library/Audio/Plug-Ins/VST3/Alpha.vst3", {capped, excluded});
    p.id = pluginRecordID(p.bundleURL, std::string("Alpha Installer.pkg"));
    p.fromInstallerName = "Alpha Installer.pkg";
    p.category = MacPluginCategory::effect;
    p.bundleSizeBytes = kBundleBytes;
    p.hasAppleSilicon = true;

    const auto v = pluginToVariant(p);
    // An absent value must be an invalid variant; toString() would give an empty string either
    // way. A missing key looks the same here, which the key comparison further down rules out.
    EXPECT_FALSE(v.value(QStringLiteral("vendorName")).isValid());
    EXPECT_FALSE(v.value(QStringLiteral("incompatibilityReason")).isValid());
    EXPECT_EQ(v.value(QStringLiteral("fromInstallerName")).toString(),
              QStringLiteral("Alpha Installer.pkg"));
    EXPECT_EQ(v.value(QStringLiteral("category")).toString(), QStringLiteral("effect"));
    EXPECT_EQ(v.value(QStringLiteral("bundlePath")).toString(),
              QStringLiteral("/Library/Audio/Plug-Ins/VST3/Alpha.vst3"));
    // The type is checked too, since toULongLong() would also convert a value stored as another
    // number type.
    EXPECT_EQ(v.value(QStringLiteral("bundleSizeBytes")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(v.value(QStringLiteral("bundleSizeBytes")).toULongLong(), kBundleBytes);
    // Bundle plus included folder: 5,000,000,123 + 4,300,000,000 = 9,300,000,123.
    EXPECT_EQ(v.value(QStringLiteral("totalSelectedBytes")).toULongLong(),
              kBundleBytes + kFolderBytes);
    EXPECT_EQ(v.value(QStringLiteral("totalIncludedAssetFiles")).toLongLong(), 3000);
    EXPECT_EQ(v.value(QStringLiteral("includedAssetFolderCount")).toInt(), 1);
    EXPECT_EQ(v.value(QStringLiteral("friendlySubtitle")).toString(),
              QStringLiteral("Includes Factory Patches"));
    EXPECT_TRUE(v.value(QStringLiteral("isCompatible")).toBool());

    const auto folders = v.value(QStringLiteral("assetFolders")).toList();
    // Excluded folders stay in the list with their flag off; only the totals and the subtitle pass
    // over them.
    ASSERT_EQ(folders.size(), 2);
    const auto f = folders.at(0).toMap();
    EXPECT_EQ(f.value(QStringLiteral("sizeBytes")).toULongLong(), kFolderBytes);
    EXPECT_EQ(f.value(QStringLiteral("fileCount")).typeId(), QMetaType::LongLong);
    EXPECT_TRUE(f.value(QStringLiteral("fileCountCapped")).toBool());
    // The digits' grouping follows the locale; the record's own wording is the reference.
    EXPECT_EQ(f.value(QStringLiteral("formattedFileCount")).toString(),
              QString::fromStdString(capped.formattedFileCount()));
    EXPECT_TRUE(f.value(QStringLiteral("formattedFileCount"))
                    .toString()
                    .endsWith(QStringLiteral("+ files")));
    const auto extras = f.value(QStringLiteral("extraSources")).toList();
    ASSERT_EQ(extras.size(), 1);
    EXPECT_EQ(extras.at(0).toMap().value(QStringLiteral("sourcePath")).toString(),
              QStringLiteral("/Library/Alpha/Extra"));
    EXPECT_EQ(extras.at(0).toMap().value(QStringLiteral("destinationLibrarySubpath")).toString(),
              QStringLiteral("Application Support/Extra"));
    EXPECT_FALSE(folders.at(1).toMap().value(QStringLiteral("isIncluded")).toBool());

    // Every role reaches QML under the same name in a map.
    CompanionPluginListModel model;
    std::set<QString> roleNames;
    for (const auto& name : model.roleNames()) {
        roleNames.insert(QString::fromUtf8(name));
    }
    const auto keys = v.keys();
    // Equality fails both for a role without a map key and for a key without a role. The fixed
    // size below means that adding a role needs a change here as well.
    EXPECT_EQ(roleNames, std::set<QString>(keys.begin(), keys.end()));
    EXPECT_EQ(roleNames.size(), 22u);

    const auto list = pluginsToVariantList({plugin("Bravo"), p});
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).toMap(), v);
}

}  // namespace
}  // namespace tessavox
