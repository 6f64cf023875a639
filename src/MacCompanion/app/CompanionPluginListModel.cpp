/*
 * Turns plug-in records into values QML can read, row by row through the list model or as whole
 * maps, with pluginRoleValue() as the place where a field becomes a QVariant. update() takes a new
 * list, works out by id which rows go, come or change, and brings the model's own copy there in
 * three passes: remove, insert, then refresh. variantList() converts the same copy to maps and
 * reuses the maps of unchanged records. A new role has to be added to the enum, the name table and
 * the switch together.
 */
#include "MacCompanion/app/CompanionPluginListModel.hpp"

#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tessavox {

namespace {

using Role = CompanionPluginListModel::Role;

struct RoleName {
    Role role;
    const char* name;
};

// One table for roleNames() and pluginToVariant(), so QML sees the same keys
// through a delegate and through a plain map.
constexpr std::array<RoleName, 22> kRoleNames{{
    {Role::IdRole, "id"},
    {Role::DisplayNameRole, "displayName"},
    {Role::VendorNameRole, "vendorName"},
    {Role::BundleNameRole, "bundleName"},
    {Role::BundleIdentifierRole, "bundleIdentifier"},
    {Role::VersionRole, "version"},
    {Role::FormatRole, "format"},
    {Role::CategoryRole, "category"},
    {Role::BundlePathRole, "bundlePath"},
    {Role::ExecutablePathRole, "executablePath"},
    {Role::BundleSizeBytesRole, "bundleSizeBytes"},
    {Role::HasAppleSiliconRole, "hasAppleSilicon"},
    {Role::UsesLikelyUnsupportedDRMRole, "usesLikelyUnsupportedDRM"},
    {Role::IncompatibilityReasonRole, "incompatibilityReason"},
    {Role::FromInstallerNameRole, "fromInstallerName"},
    {Role::AssetFoldersRole, "assetFolders"},
    {Role::IsSelectedRole, "isSelected"},
    {Role::FriendlySubtitleRole, "friendlySubtitle"},
    {Role::TotalSelectedBytesRole, "totalSelectedBytes"},
    {Role::TotalIncludedAssetFilesRole, "totalIncludedAssetFiles"},
    {Role::IncludedAssetFolderCountRole, "includedAssetFolderCount"},
    {Role::IsCompatibleRole, "isCompatible"},
}};

// Takes the length from the view, which need not end in a null byte; the bytes are read as UTF-8.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// QML tells an absent value from an empty one by null.
QVariant optionalString(const std::optional<std::string>& s) {
    return s ? QVariant(qs(*s)) : QVariant();
}

// The type is named outright because std::uint64_t is unsigned long on some platforms and unsigned
// long long on others, and QVariant keeps those apart as different types.
QVariant bytes(std::uint64_t n) {
    return QVariant::fromValue<qulonglong>(n);
}

QVariant fileCount(std::int64_t n) {
    return QVariant::fromValue<qlonglong>(n);
}

// Works out the value afresh on each call, derived ones such as the subtitle and the totals
// included. A role outside the switch, such as Qt::DisplayRole, gives an invalid QVariant, which a
// view takes as no data.
QVariant pluginRoleValue(const DiscoveredMacPlugin& p, int role) {
    switch (role) {
        case Role::IdRole:
            return qs(p.id);
        case Role::DisplayNameRole:
            return qs(p.displayName);
        case Role::VendorNameRole:
            return optionalString(p.vendorName);
        case Role::BundleNameRole:
            return qs(p.bundleName);
        case Role::BundleIdentifierRole:
            return qs(p.bundleIdentifier);
        case Role::VersionRole:
            return qs(p.version);
        case Role::FormatRole:
            return qs(p.format);
        case Role::CategoryRole:
            return qs(rawValue(p.category));
        case Role::BundlePathRole:
            return qpath(p.bundleURL);
        case Role::ExecutablePathRole:
            return qpath(p.executableURL);
        case Role::BundleSizeBytesRole:
            return bytes(p.bundleSizeBytes);
        case Role::HasAppleSiliconRole:
            return p.hasAppleSilicon;
        case Role::UsesLikelyUnsupportedDRMRole:
            return p.usesLikelyUnsupportedDRM;
        case Role::IncompatibilityReasonRole:
            return optionalString(p.incompatibilityReason);
        case Role::FromInstallerNameRole:
            return optionalString(p.fromInstallerName);
        // A list of maps, so QML can walk the folders of one row without a second model. It is
        // empty, not null, for a plug-in without folders.
        case Role::AssetFoldersRole: {
            QVariantList folders;
            folders.reserve(static_cast<qsizetype>(p.assetFolders.size()));
            for (const auto& f : p.assetFolders) {
                folders.append(assetFolderToVariant(f));
            }
            return folders;
        }
        case Role::IsSelectedRole:
            return p.isSelected;
        case Role::FriendlySubtitleRole:
            return qs(p.friendlySubtitle());
        case Role::TotalSelectedBytesRole:
            return bytes(p.totalSelectedBytes());
        case Role::TotalIncludedAssetFilesRole:
            return fileCount(p.totalIncludedAssetFiles());
        case Role::IncludedAssetFolderCountRole:
            // Three folders of which two are included give 2; the cast turns the iterator
            // difference into the plain int QML gets.
            return static_cast<int>(std::count_if(p.assetFolders.begin(), p.assetFolders.end(),
                                                  [](const auto& f) { return f.isIncluded; }));
        case Role::IsCompatibleRole:
            return p.isCompatible();
        default:
            return {};
    }
}

}  // namespace

CompanionPluginListModel::CompanionPluginListModel(QObject* parent) : QAbstractListModel(parent) {}

int CompanionPluginListModel::rowCount(const QModelIndex& parent) const {
    // A list: only the invisible root has children.
    return parent.isValid() ? 0 : count();
}

QVariant CompanionPluginListModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index, one from another model, one past the end and one that has a
    // parent, so the row below is a valid subscript of plugins_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    return pluginRoleValue(plugins_[static_cast<std::size_t>(index.row())], role);
}

// Replaces the base class's names rather than adding to them, so a delegate sees just the keys of
// kRoleNames.
QHash<int, QByteArray> CompanionPluginListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (const auto& r : kRoleNames) {
        names.insert(r.role, QByteArray(r.name));
    }
    return names;
}

int CompanionPluginListModel::count() const {
    return static_cast<int>(plugins_.size());
}

// Refers to the model's own records: the next update() may change or move them, so a caller that
// needs them longer has to copy.
const std::vector<DiscoveredMacPlugin>& CompanionPluginListModel::plugins() const {
    return plugins_;
}

namespace {

// insert() reports false in its second member for an id already present, so the scan stops at the
// first repeat.
bool hasDuplicateIDs(const std::vector<DiscoveredMacPlugin>& plugins) {
    std::unordered_set<std::string_view> seen;
    for (const auto& p : plugins) {
        if (!seen.insert(p.id).second) {
            return true;
        }
    }
    return false;
}

// The views point into the given records, so the set must be gone before that vector changes.
// update() keeps its two sets in a block that ends before the first row moves.
std::unordered_set<std::string_view> idsOf(const std::vector<DiscoveredMacPlugin>& plugins) {
    std::unordered_set<std::string_view> ids;
    for (const auto& p : plugins) {
        ids.insert(p.id);
    }
    return ids;
}

}  // namespace

void CompanionPluginListModel::update(const std::vector<DiscoveredMacPlugin>& plugins) {
    if (plugins == plugins_) {
        return;
    }
    const int oldCount = count();

    // Plan on ids before anything moves: which old rows go, which new rows come.
    std::vector<bool> removed(plugins_.size());
    std::vector<bool> inserted(plugins.size());
    // Just the new list is tested. If the old one holds an id twice and that id stays, its old
    // rows outnumber the new ones in the walk below, which then asks for a reset.
    bool identifiable = !hasDuplicateIDs(plugins);
    if (identifiable) {
        const auto newIDs = idsOf(plugins);
        const auto oldIDs = idsOf(plugins_);
        for (std::size_t i = 0; i < plugins_.size(); ++i) {
            removed[i] = !newIDs.contains(plugins_[i].id);
        }
        for (std::size_t i = 0; i < plugins.size(); ++i) {
            inserted[i] = !oldIDs.contains(plugins[i].id);
        }
        // The rows that stay must keep their order, or no sequence of removes
        // and inserts describes the change.
        std::size_t o = 0;
        std::size_t n = 0;
        // Walks the staying rows of both lists side by side. Old A B C D and new A C X D skip B
        // and X and pair A, C and D, so the rows can be patched. New C A D would pair A with C and
        // end in a reset.
        while (identifiable) {
            while (o < plugins_.size() && removed[o]) {
                ++o;
            }
            while (n < plugins.size() && inserted[n]) {
                ++n;
            }
            // Once one list is used up the other must be too; a row left over on either side has
            // no partner.
            if (o == plugins_.size() || n == plugins.size()) {
                identifiable = o == plugins_.size() && n == plugins.size();
                break;
            }
            identifiable = plugins_[o++].id == plugins[n++].id;
        }
    }

    if (!identifiable) {
        beginResetModel();
        plugins_ = plugins;
        endResetModel();
    } else {
        // Back to front, so the rows still to remove keep their numbers.
        for (std::size_t end = plugins_.size(); end > 0;) {
            if (!removed[end - 1]) {
                --end;
                continue;
            }
            std::size_t first = end - 1;
            // Widens the run downwards so that neighbours leave in one announcement. With rows 1,
            // 2 and 4 of five marked, the loop removes 4 to 4 first and then 1 to 2.
            while (first > 0 && removed[first - 1]) {
                --first;
            }
            // Qt counts the last row in, hence end - 1, while erase() takes an excluded end. The
            // announcement has to precede the erase, because views may still read the old rows
            // during it.
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            plugins_.erase(plugins_.begin() + static_cast<std::ptrdiff_t>(first),
                           plugins_.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = first;
        }
        // Front to back: rows before `first` already match the new list.
        for (std::size_t first = 0; first < plugins.size();) {
            if (!inserted[first]) {
                ++first;
                continue;
            }
            // A run of new rows goes straight to its final position. With A C D left and A C X D
            // wanted, X is announced and inserted as row 2.
            std::size_t end = first + 1;
            while (end < plugins.size() && inserted[end]) {
                ++end;
            }
            beginInsertRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            plugins_.insert(plugins_.begin() + static_cast<std::ptrdiff_t>(first),
                            plugins.begin() + static_cast<std::ptrdiff_t>(first),
                            plugins.begin() + static_cast<std::ptrdiff_t>(end));
            endInsertRows();
            first = end;
        }
        // Both lists now hold the same ids at the same positions, so records can be compared row
        // by row. Adjacent changed rows share one dataChanged; rows just inserted are already
        // equal and are passed over.
        for (std::size_t first = 0; first < plugins.size();) {
            if (plugins_[first] == plugins[first]) {
                ++first;
                continue;
            }
            std::size_t end = first;
            while (end < plugins.size() && !(plugins_[end] == plugins[end])) {
                plugins_[end] = plugins[end];
                ++end;
            }
            Q_EMIT dataChanged(index(static_cast<int>(first)), index(static_cast<int>(end - 1)));
            first = end;
        }
    }

    // Sent after the rows are settled, so a reader of count() sees the final number. One removal
    // plus one insertion leaves the count as it was and sends nothing.
    if (count() != oldCount) {
        Q_EMIT countChanged();
    }
}

QVariantList CompanionPluginListModel::variantList() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(plugins_.size()));
    std::unordered_map<std::string, CachedValues> next;
    for (const auto& p : plugins_) {
        auto it = variantCache_.find(p.id);
        // The id finds the entry, but the whole record decides whether it still holds: an edited
        // field under the same id leads to a new conversion.
        if (it == variantCache_.end() || !(it->second.plugin == p)) {
            list.append(pluginToVariant(p));
            next[p.id] = CachedValues{p, list.back().toMap()};
        } else {
            // Appended before the entry is moved out, because its map cannot be relied on after
            // the move.
            list.append(it->second.values);
            next[p.id] = std::move(it->second);
        }
    }
    // Rows that left the list leave the cache.
    variantCache_ = std::move(next);
    return list;
}

// Each name of the table becomes a key even when its value is null, so QML finds the same set of
// keys in every record.
QVariantMap pluginToVariant(const DiscoveredMacPlugin& plugin) {
    QVariantMap m;
    for (const auto& r : kRoleNames) {
        m.insert(QString::fromLatin1(r.name), pluginRoleValue(plugin, r.role));
    }
    return m;
}

// The keys are written out here, apart from kRoleNames, so a new folder field needs its own line.
// A folder without extra sources gets an empty list.
QVariantMap assetFolderToVariant(const DiscoveredAssetFolder& folder) {
    QVariantList extras;
    extras.reserve(static_cast<qsizetype>(folder.extraSources.size()));
    for (const auto& e : folder.extraSources) {
        extras.append(QVariantMap{
            {QStringLiteral("sourcePath"), qpath(e.sourceURL)},
            {QStringLiteral("destinationLibrarySubpath"), qs(e.destinationLibrarySubpath)},
        });
    }
    return QVariantMap{
        {QStringLiteral("id"), qs(folder.id)},
        {QStringLiteral("title"), qs(folder.title)},
        {QStringLiteral("sourcePath"), qpath(folder.sourceURL)},
        {QStringLiteral("destinationLibrarySubpath"), qs(folder.destinationLibrarySubpath)},
        {QStringLiteral("extraSources"), extras},
        {QStringLiteral("sizeBytes"), bytes(folder.sizeBytes)},
        {QStringLiteral("fileCount"), fileCount(folder.fileCount)},
        {QStringLiteral("fileCountCapped"), folder.fileCountCapped},
        {QStringLiteral("formattedFileCount"), qs(folder.formattedFileCount())},
        {QStringLiteral("isIncluded"), folder.isIncluded},
        {QStringLiteral("preserveExistingFiles"), folder.preserveExistingFiles},
    };
}

// Converts each record on every call, without the cache variantList() keeps.
QVariantList pluginsToVariantList(const std::vector<DiscoveredMacPlugin>& plugins) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(plugins.size()));
    for (const auto& p : plugins) {
        list.append(pluginToVariant(p));
    }
    return list;
}

}  // namespace tessavox
