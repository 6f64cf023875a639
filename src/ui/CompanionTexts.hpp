#pragma once
// Every sentence the window builds from values. QML only places them, so the
// wording is tested here, in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox::ui {

// Selection summary card.
std::string selectionSummaryTitle(std::size_t selectedCount);
std::string selectionSummaryDetail(std::size_t selectedCount, std::uint64_t totalBytes);

// Plug-in picker.
std::string vendorMenuItem(std::string_view vendor, std::size_t count);
std::string emptyListTitle(std::string_view searchText);
std::string incompatibleSectionHeader(std::size_t count);
std::string folderButtonLabel(std::size_t includedFolders, bool hasAnyFolder);
std::string sharedBySelectedText(int count);

// Direct transfer card.
std::string deviceStatusText(std::optional<std::uint64_t> freeBytes);
std::string sendButtonLabel(std::size_t selectedCount);
std::string sendingTitle(std::string_view deviceName);
std::string completedTitle(std::int64_t importedCount, std::string_view deviceName);
std::string completionSummaryText(std::int64_t requestedCount, std::int64_t importedCount,
                                  std::int64_t fileCount, std::string_view deviceName);
std::string speedText(double mbPerSecond);
std::string byteProgressText(std::uint64_t done, std::uint64_t total);

// Package export card.
std::string exportDescription(std::size_t selectedCount, std::uint64_t totalBytes);
// The whole-number part of progress × 100, then "%".
std::string exportPercentText(double progress);
std::string savedPackageBanner(std::string_view fileName, const std::vector<std::string>& warnings);
std::string fallbackSavedPackageBanner(std::string_view fileName);
// Empty when there are no warnings: the banner is then left alone.
std::string airDropBanner(const std::vector<std::string>& warnings);

}  // namespace tessavox::ui
