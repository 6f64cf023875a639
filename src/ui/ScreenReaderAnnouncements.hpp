#pragma once
// What a screen reader should say without being asked: outcomes that appear
// away from the keyboard focus (the selection summary, a search that matches
// nothing, the transfer card's states, banners), and a card or the
// incompatible list opened or closed. How each one reaches a screen reader
// depends on the Qt in use: see ScreenReaderSupport.hpp and Announcer.qml.
//
// Threads: main thread only, like the objects it observes.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tessavox {
class CompanionViewModel;
class CompanionTransferService;
}  // namespace tessavox

namespace tessavox::ui {

class CompanionContentState;

class ScreenReaderAnnouncements : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the window state.")
    Q_PROPERTY(QString text READ text NOTIFY announced)

  public:
    // A burst of selection changes (a held key, Select All) is summed up once
    // this long after the last of them.
    static constexpr int selectionQuietMs = 450;

    ScreenReaderAnnouncements(CompanionViewModel& viewModel, CompanionTransferService& transfer,
                              CompanionContentState& content, QObject* parent = nullptr);

    [[nodiscard]] QString text() const { return text_; }
    // How long the selection (or the search text) must rest before it is
    // summed up; a waiting summary is timed anew.
    void setSelectionQuietInterval(int ms);

  Q_SIGNALS:
    void announced(const QString& text);

  private:
    void announce(const QString& text);
    void selectionSettled();
    void searchSettled();
    void transferStateChanged();
    void bannerChanged();
    void exportChanged();

    CompanionViewModel& viewModel_;
    CompanionTransferService& transfer_;
    CompanionContentState& content_;
    QTimer selectionQuiet_;
    QTimer searchQuiet_;
    QString text_;
    QString lastSummary_;
    QString lastNoMatch_;
    qsizetype lastExpandedCount_ = 0;
    QString lastTransferCase_;
    int lastQuarter_ = 0;
};

}  // namespace tessavox::ui
