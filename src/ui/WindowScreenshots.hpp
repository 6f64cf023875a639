#pragma once
// Draws a window's main states into PNG files, for machines without a display
// and for the README. Drives the window through its own state, as a user would.
#include <filesystem>

namespace tessavox::ui {

class CompanionWindow;

// Waits for the first scan, then writes picker.png (two plug-ins selected, one
// opened), drop-overlay.png and banner.png into `folder`. Prints each path.
// False when the scan never ended or a file could not be written.
bool writeScreenshots(CompanionWindow& window, const std::filesystem::path& folder);

}  // namespace tessavox::ui
