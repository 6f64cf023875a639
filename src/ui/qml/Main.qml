import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavox.Companion

// The one window: header, banner, the picker on the left, the transfer pane on
// the right, and the two overlays above everything.
ApplicationWindow {
    id: window
    required property var viewModel
    required property var transfer
    required property CompanionContentState content

    title: "Tessavox Companion"
    width: 980
    height: 660
    minimumWidth: 860
    minimumHeight: 580
    color: CompanionTheme.bgDeep
    font.family: CompanionTheme.fontFamily
    font.pixelSize: CompanionTheme.body

    palette.window: CompanionTheme.bgPanel
    palette.windowText: CompanionTheme.textPrimary
    palette.base: CompanionTheme.bgDeep
    palette.alternateBase: CompanionTheme.bgCard
    palette.text: CompanionTheme.textPrimary
    palette.button: CompanionTheme.bgElevated
    palette.buttonText: CompanionTheme.textPrimary
    palette.highlight: CompanionTheme.cyan
    palette.highlightedText: CompanionTheme.black
    palette.light: CompanionTheme.bgElevated
    palette.mid: CompanionTheme.bgCard
    // Basic draws spinners with this colour; it must stand out on the dark panels.
    palette.dark: CompanionTheme.textSecondary
    palette.placeholderText: CompanionTheme.textTertiary
    palette.toolTipBase: CompanionTheme.bgElevated
    palette.toolTipText: CompanionTheme.textPrimary

    // F10 opens it from the keyboard, as in other Linux programs. (Qt 6.4 would
    // read a mnemonic's "&" out to a screen reader, so there is no Alt+F.)
    menuBar: MenuBar {
        id: inWindowMenuBar
        objectName: "menuBar"
        Menu {
            id: fileMenu
            title: "File"
            Action {
                text: "Open Installer…"
                shortcut: "Ctrl+O"  // Command-O on macOS
                onTriggered: window.content.openInstallerPanel()
            }
            MenuSeparator {}
            Action {
                text: "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
    }
    Shortcut {
        sequence: "F10"
        enabled: window.menuBar === inWindowMenuBar
        onActivated: {
            fileMenu.popup(inWindowMenuBar.itemAt(0), 0, inWindowMenuBar.itemAt(0).height)
            fileMenu.currentIndex = 0
        }
    }

    Component.onCompleted: {
        window.viewModel.scanMac()
        window.transfer.startBrowsing()
    }
    onClosing: window.transfer.stopBrowsing()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        HeaderBar {
            Layout.fillWidth: true
            viewModel: window.viewModel
            content: window.content
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: CompanionTheme.borderSubtle
        }
        BannerBar {
            Layout.fillWidth: true
            viewModel: window.viewModel
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            PickerPane {
                Layout.fillWidth: true
                Layout.fillHeight: true
                viewModel: window.viewModel
                content: window.content
            }
            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: CompanionTheme.borderSubtle
            }
            TransferPane {
                Layout.preferredWidth: 348
                Layout.fillHeight: true
                viewModel: window.viewModel
                transfer: window.transfer
                content: window.content
            }
        }
    }

    DropArea {
        id: dropArea
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            // Only drags that carry file URLs show the overlay.
            const files = drag.urls.filter(u => u.toString().startsWith("file:"))
            if (files.length === 0) {
                drag.accepted = false
                return
            }
            window.content.isDropTargeted = true
        }
        onExited: window.content.isDropTargeted = false
        onDropped: (drop) => {
            window.content.isDropTargeted = false
            if (window.content.handleFileDrop(drop.urls)) {
                drop.acceptProposedAction()
            } else {
                drop.accepted = false
            }
        }
    }

    Announcer {
        objectName: "announcer"
        announcements: window.content.announcements
    }

    DropOverlay {
        anchors.fill: parent
        visible: window.content.isDropTargeted
    }
    UnpackingOverlay {
        anchors.fill: parent
        visible: window.viewModel.isUnpackingDrop
        statusMessage: window.viewModel.dropStatusMessage
    }
}
