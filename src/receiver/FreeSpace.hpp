#pragma once
// How much a transfer may bring: a plan is refused before its first file when
// its declared total does not fit, so a paired sender cannot fill the device.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessavox {

// Left free below everything a plan may fill. Files take whole blocks, and
// folders and links take room that no plan counts (a library of 20,000 small
// presets rounds up by some 40 MB); the system and other apps need room too.
// Below the 100 MiB a Mac adds to its selection before it compares with the
// hello's figure, so a plan the Mac let through is only refused here when
// the space shrank since the hello.
inline constexpr std::uint64_t kFreeSpaceReserveBytes = 64ULL * 1024 * 1024;

// Bytes free to an ordinary writer on the file system of `folder`; nothing
// when the system cannot tell.
std::optional<std::uint64_t> freeBytesOf(const std::filesystem::path& folder);

// The most a plan may declare: what is free below `folder` less the reserve,
// and no more than `advertised` when given (0, "unknown" in a hello, limits
// nothing). Nothing when neither is known.
std::optional<std::uint64_t> roomForTransfer(const std::filesystem::path& folder,
                                             std::optional<std::uint64_t> advertised);

// "Not enough free space on NAME (need 3.1 MB, only 1 MB available). ..."
std::string notEnoughSpaceText(const std::string& deviceName, std::uint64_t needed,
                               std::uint64_t available);

}  // namespace tessavox
