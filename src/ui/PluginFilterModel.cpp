/*
 * Narrows the plug-in list to the rows that pass the picker's filters, and keeps `count` current
 * for QML. A source is set once through setPluginSource, then setFilters stores new criteria and
 * re-runs filterAcceptsRow on the source rows. Row numbers taken and returned by rowOfId and idAt
 * are those of the filtered list.
 */
#include "ui/PluginFilterModel.hpp"

#include "MacCompanion/app/CompanionPluginListModel.hpp"
#include "MacCompanion/catalogue/PluginLists.hpp"

namespace tessavox::ui {

PluginFilterModel::PluginFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(this, signal, this, &PluginFilterModel::countChanged);
    }
    connect(this, &QAbstractItemModel::modelReset, this, &PluginFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &PluginFilterModel::countChanged);
}

void PluginFilterModel::setPluginSource(CompanionPluginListModel* source) {
    // Set before the source model, since filterAcceptsRow rejects every row while this is null.
    plugins_ = source;
    setSourceModel(source);
    // A selection or folder change alters a record without touching what the
    // filters test; only the fields they read need a re-check.
    setDynamicSortFilter(true);
}

void PluginFilterModel::setFilters(CompanionPluginFilter filter, std::optional<std::string> vendor,
                                   const QString& query) {
    auto normalized = normalizedPickerQuery(query.toStdString());
    // Compared after normalizing, so queries that normalize alike cause no refilter.
    if (filter == filter_ && vendor == vendor_ && normalized == normalizedQuery_) {
        return;
    }
    filter_ = filter;
    vendor_ = std::move(vendor);
    normalizedQuery_ = std::move(normalized);
    invalidateFilter();
    // May repeat a signal already sent for inserted or removed rows, so listeners must tolerate an
    // unchanged count.
    Q_EMIT countChanged();
}

int PluginFilterModel::rowOfId(const QString& id) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (idAt(row) == id) {
            return row;
        }
    }
    return -1;
}

QString PluginFilterModel::idAt(int row) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    return data(index(row, 0), CompanionPluginListModel::IdRole).toString();
}

bool PluginFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
    if (plugins_ == nullptr) {
        return false;
    }
    const auto& plugins = plugins_->plugins();
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= plugins.size()) {
        return false;
    }
    // Relies on source row n being element n of `plugins()`.
    return pluginPassesPickerFilters(plugins[static_cast<std::size_t>(sourceRow)], filter_, vendor_,
                                     normalizedQuery_);
}

}  // namespace tessavox::ui
