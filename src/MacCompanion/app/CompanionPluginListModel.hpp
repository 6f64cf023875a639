#pragma once
// One published plug-in list as the window reads it: a list model with one row
// per record and one role per field or derived value, plus the same values as
// plain maps for QML code that wants a single record.
//
// Threads: the model lives on the main thread and is changed there only. It
// keeps its own copy of the records.
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <unordered_map>
#include <vector>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox {

class CompanionPluginListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DisplayNameRole,
        VendorNameRole,
        BundleNameRole,
        BundleIdentifierRole,
        VersionRole,
        FormatRole,
        CategoryRole,
        BundlePathRole,
        ExecutablePathRole,
        BundleSizeBytesRole,
        HasAppleSiliconRole,
        UsesLikelyUnsupportedDRMRole,
        IncompatibilityReasonRole,
        FromInstallerNameRole,
        AssetFoldersRole,
        IsSelectedRole,
        FriendlySubtitleRole,
        TotalSelectedBytesRole,
        TotalIncludedAssetFilesRole,
        IncludedAssetFolderCountRole,
        IsCompatibleRole
    };
    Q_ENUM(Role)

    explicit CompanionPluginListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Lower camel case names of the fields ("id", "displayName", ...), the same
    // keys pluginToVariant uses.
    QHash<int, QByteArray> roleNames() const override;

    int count() const;

    // Shows `plugins`, announcing the smallest change it can so a view keeps
    // its scroll position and delegates: rows whose id left the list are
    // removed, new ids are inserted where they stand, rows whose record
    // changed get dataChanged. A reorder of the remaining ids, or duplicate
    // ids in `plugins`, make rows unidentifiable and fall back to a reset.
    // Nothing is announced when nothing changed.
    void update(const std::vector<DiscoveredMacPlugin>& plugins);
    const std::vector<DiscoveredMacPlugin>& plugins() const;
    // pluginsToVariantList(plugins()), converting only the records that
    // changed since the last call: a whole list of a large library takes
    // longer than a frame to convert.
    QVariantList variantList() const;

  Q_SIGNALS:
    void countChanged();

  private:
    struct CachedValues {
        DiscoveredMacPlugin plugin;
        QVariantMap values;
    };

    std::vector<DiscoveredMacPlugin> plugins_;
    // By id: the record last converted and its values.
    mutable std::unordered_map<std::string, CachedValues> variantCache_;
};

// Plain values of one record for QML, under the role names. Absent optional
// strings are null QVariants, byte counts qulonglong, file counts qlonglong.
QVariantMap pluginToVariant(const DiscoveredMacPlugin& plugin);
// id, title, sourcePath, destinationLibrarySubpath, extraSources (a list of
// {sourcePath, destinationLibrarySubpath}), sizeBytes, fileCount,
// fileCountCapped, formattedFileCount, isIncluded, preserveExistingFiles.
QVariantMap assetFolderToVariant(const DiscoveredAssetFolder& folder);
QVariantList pluginsToVariantList(const std::vector<DiscoveredMacPlugin>& plugins);

}  // namespace tessavox
