#pragma once
// libarchive writing into memory, shared by the zip and package builders.
#include <functional>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace tessavox::fixtures {

// Runs `configure` (format, filters, options) and `fill` (entries) on a new
// writer and returns the bytes it wrote, without block padding. Throws
// std::runtime_error with libarchive's message when a step is refused.
std::string writeArchiveToMemory(const std::function<void(archive*)>& configure,
                                 const std::function<void(archive*)>& fill);

// Writes `entry` and its data; throws std::runtime_error when refused.
void addArchiveEntry(archive* writer, archive_entry* entry, std::string_view data);

// Throws std::runtime_error with the writer's message when `status` is not OK.
void checkArchiveStatus(archive* writer, int status);

}  // namespace tessavox::fixtures
