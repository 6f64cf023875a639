pragma Singleton
import QtQuick

// The system symbol names the window uses, mapped to glyphs of the bundled
// Material Design Icons font (7.4.47, Apache 2.0; icons/LICENSE). One table,
// so a symbol is changed in one place.
QtObject {
    readonly property var glyphs: ({
        "plus.circle.fill": 0xF0417,            // plus-circle
        "arrow.clockwise": 0xF0450,             // refresh
        "exclamationmark.triangle.fill": 0xF0026, // alert
        "checkmark.circle.fill": 0xF05E0,       // check-circle
        "xmark": 0xF0156,                       // close
        "hand.tap": 0xF0741,                    // gesture-tap
        "wifi": 0xF05A9,                        // wifi
        "ipad": 0xF04F6,                        // tablet
        "iphone": 0xF011C,                      // cellphone
        "exclamationmark.circle.fill": 0xF0028, // alert-circle
        "shippingbox.fill": 0xF03D7,            // package-variant-closed
        "airplayaudio": 0xF101E,                // cast-audio
        "square.and.arrow.down": 0xF0120,       // tray-arrow-down
        "arrow.down.doc.fill": 0xF0965,         // file-download
        "magnifyingglass": 0xF0349,             // magnify
        "xmark.circle.fill": 0xF0159,           // close-circle
        "checkmark": 0xF012C,                   // check
        "checkmark.square.fill": 0xF0132,       // checkbox-marked
        "square": 0xF0131,                      // checkbox-blank-outline
        "pianokeys": 0xF067D,                   // piano
        "slider.vertical.3": 0xF066A,           // tune-vertical
        "nosign": 0xF073A,                      // cancel
        "folder": 0xF024B,                      // folder
        "folder.badge.plus": 0xF0257,           // folder-plus
        "chevron.down": 0xF0140,                // chevron-down
        "chevron.right": 0xF0142,               // chevron-right
        "line.3.horizontal.decrease.circle": 0xF0236, // filter-variant
        "shippingbox": 0xF03D6                  // package-variant
    })

    function glyph(name) {
        const code = glyphs[name]
        return code === undefined ? "" : String.fromCodePoint(code)
    }
}
