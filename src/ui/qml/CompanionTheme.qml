pragma Singleton
import QtQuick

// Every colour, font and size of the window. No other file writes a colour.
QtObject {
    readonly property color bgDeep: Qt.rgba(0.06, 0.067, 0.085, 1)
    readonly property color bgPanel: Qt.rgba(0.095, 0.106, 0.134, 1)
    readonly property color bgCard: Qt.rgba(0.13, 0.144, 0.18, 1)
    readonly property color bgElevated: Qt.rgba(0.172, 0.188, 0.232, 1)
    readonly property color borderSubtle: Qt.rgba(1, 1, 1, 0.08)
    readonly property color borderStrong: Qt.rgba(1, 1, 1, 0.16)
    readonly property color amber: Qt.rgba(0.96, 0.65, 0.16, 1)
    readonly property color cyan: Qt.rgba(0.22, 0.74, 0.97, 1)
    readonly property color emerald: Qt.rgba(0.2, 0.83, 0.5, 1)
    readonly property color coral: Qt.rgba(0.93, 0.3, 0.34, 1)
    readonly property color textPrimary: Qt.rgba(0.95, 0.96, 0.98, 1)
    readonly property color textSecondary: Qt.rgba(0.66, 0.71, 0.8, 1)
    readonly property color textTertiary: Qt.rgba(0.48, 0.53, 0.62, 1)
    readonly property color black: "#000000"
    readonly property color clear: "transparent"

    function tinted(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    readonly property color dropDimming: Qt.rgba(0, 0, 0, 0.65)
    readonly property color unpackDimming: Qt.rgba(0, 0, 0, 0.55)

    // Text styles, in pixels at scale 1.
    readonly property int largeTitle: 26
    readonly property int title: 22
    readonly property int title2: 17
    readonly property int title3: 15
    readonly property int headline: 13
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int subheadline: 11
    readonly property int footnote: 10
    readonly property int caption: 10
    readonly property int caption2: 10

    // The system font on macOS; the bundled Inter elsewhere (see main.cpp).
    property string fontFamily: Qt.platform.os === "osx" ? ".AppleSystemUIFont" : "Inter"
    property string monoFamily: Qt.platform.os === "osx" ? "Menlo" : "DejaVu Sans Mono"
    readonly property string iconFamily: "Material Design Icons"
}
