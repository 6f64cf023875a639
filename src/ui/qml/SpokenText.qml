import QtQuick

// Text a screen reader can find: Qt 6.4 leaves a plain Text out of the
// accessibility tree. Styled text is heard without its markup.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: textFormat === Text.StyledText
                     ? text.replace(/<br>/g, " ").replace(/<[^>]*>/g, "").replace(/&amp;/g, "&") : text
}
