#include "support/ArchiveWriting.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace tessavox::fixtures {

namespace {

la_ssize_t appendToString(archive* /*writer*/, void* client, const void* buffer, size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

void checkArchiveStatus(archive* writer, int status) {
    if (status != ARCHIVE_OK) {
        const char* message = archive_error_string(writer);
        throw std::runtime_error(std::string("libarchive refused the fixture: ") +
                                 (message != nullptr ? message : "no message") + ".");
    }
}

void addArchiveEntry(archive* writer, archive_entry* entry, std::string_view data) {
    checkArchiveStatus(writer, archive_write_header(writer, entry));
    if (!data.empty() && archive_write_data(writer, data.data(), data.size()) !=
                             static_cast<la_ssize_t>(data.size())) {
        checkArchiveStatus(writer, ARCHIVE_FATAL);
    }
}

std::string writeArchiveToMemory(const std::function<void(archive*)>& configure,
                                 const std::function<void(archive*)>& fill) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    std::string bytes;
    configure(writer.get());
    // Padding would put zeros after a compressed stream that the reader
    // under test must not see.
    checkArchiveStatus(writer.get(), archive_write_set_bytes_in_last_block(writer.get(), 1));
    checkArchiveStatus(writer.get(),
                       archive_write_open(writer.get(), &bytes, nullptr, &appendToString, nullptr));
    fill(writer.get());
    checkArchiveStatus(writer.get(), archive_write_close(writer.get()));
    return bytes;
}

}  // namespace tessavox::fixtures
