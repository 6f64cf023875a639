import QtQuick
import Qt.labs.platform as Platform
import Tessavox.Companion

// The system's menu bar, made by NativeMenus.cpp where the system has one
// (macOS) in place of the window's own bar. The system moves the items with
// the About and Quit roles into the application menu.
Platform.MenuBar {
    id: bar
    // `window` (the menu bar's own property) is set by NativeMenus.cpp.
    required property CompanionContentState content

    Platform.Menu {
        objectName: "fileMenu"
        title: "File"
        Platform.MenuItem {
            objectName: "openInstallerMenuItem"
            text: "Open Installer…"
            shortcut: "Ctrl+O"  // Command-O
            onTriggered: bar.content.openInstallerPanel()
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: "Close Window"
            shortcut: "Ctrl+W"
            onTriggered: bar.window.close()
        }
        Platform.MenuItem {
            objectName: "aboutMenuItem"
            text: "About Tessavox Companion"
            role: Platform.MenuItem.AboutRole
            onTriggered: bar.about.open()
        }
        Platform.MenuItem {
            objectName: "quitMenuItem"
            text: "Quit Tessavox Companion"
            shortcut: "Ctrl+Q"
            role: Platform.MenuItem.QuitRole
            onTriggered: Qt.quit()
        }
    }
    Platform.Menu {
        objectName: "windowMenu"
        title: "Window"
        Platform.MenuItem {
            text: "Minimize"
            shortcut: "Ctrl+M"  // Command-M
            onTriggered: bar.window.showMinimized()
        }
        Platform.MenuItem {
            text: "Zoom"
            onTriggered: bar.window.visibility === Window.Maximized ? bar.window.showNormal()
                                                                     : bar.window.showMaximized()
        }
    }
    Platform.Menu {
        objectName: "helpMenu"
        title: "Help"
        Platform.MenuItem {
            text: "Open Local Network Settings"
            enabled: bar.content.canOpenLocalNetworkSettings
            onTriggered: bar.content.openLocalNetworkSettings()
        }
    }

    property Platform.MessageDialog about: Platform.MessageDialog {
        title: "About Tessavox Companion"
        text: "Tessavox Companion " + Qt.application.version
        informativeText: "Moves your plug-ins with their presets to Tessavox on your iPad or iPhone."
        buttons: Platform.MessageDialog.Ok
    }
}
