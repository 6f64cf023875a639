#pragma once
// The picker's list: the compatible plug-ins that pass the category, vendor
// and search filters, in list order. A proxy over the view model's list model,
// so a detection or a selection change moves or updates single rows and the
// view keeps its scroll position.
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "MacCompanion/catalogue/PluginRecords.hpp"

namespace tessavox {
class CompanionPluginListModel;
}

namespace tessavox::ui {

class PluginFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window state owns the picker's list.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    explicit PluginFilterModel(QObject* parent = nullptr);

    void setPluginSource(CompanionPluginListModel* source);
    // Empty vendor: any vendor. The query is normalized here.
    void setFilters(CompanionPluginFilter filter, std::optional<std::string> vendor, const QString& query);

    [[nodiscard]] int count() const { return rowCount(); }
    // Row of the plug-in with `id`, or -1 when it is not listed.
    Q_INVOKABLE int rowOfId(const QString& id) const;
    Q_INVOKABLE QString idAt(int row) const;

  Q_SIGNALS:
    void countChanged();

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    CompanionPluginListModel* plugins_ = nullptr;
    CompanionPluginFilter filter_ = CompanionPluginFilter::all;
    std::optional<std::string> vendor_;
    std::string normalizedQuery_;
};

}  // namespace tessavox::ui
