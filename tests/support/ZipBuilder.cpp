#include "support/ZipBuilder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zlib.h>

#include <memory>

#include "support/ArchiveWriting.hpp"

namespace tessavox::fixtures {

namespace {

using EntryHandle = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// libarchive marks names as UTF-8 only when the thread's locale is UTF-8, as
// on a Mac; the "C" locale of a test would store them unmarked.
class Utf8Locale {
  public:
    Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            previous_ = ::uselocale(locale_);
        }
    }
    ~Utf8Locale() {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

constexpr std::uint32_t kUtf8NameFlag = 0x0800;
constexpr std::uint32_t kVersion = 20;
constexpr std::uint32_t kMadeByUnix = (3 << 8) | kVersion;
constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

}  // namespace

ZipEntry ZipEntry::file(std::string name, std::string content, std::uint32_t permissions) {
    return {Kind::file, std::move(name), std::move(content), permissions};
}

ZipEntry ZipEntry::folder(std::string name) {
    return {Kind::folder, std::move(name), {}, 0};
}

ZipEntry ZipEntry::symlink(std::string name, std::string target) {
    return {Kind::symlink, std::move(name), std::move(target), 0};
}

std::string buildZip(const std::vector<ZipEntry>& entries) {
    const Utf8Locale utf8;
    return writeArchiveToMemory(
        [](archive* writer) { checkArchiveStatus(writer, archive_write_set_format_zip(writer)); },
        [&](archive* writer) {
            for (const ZipEntry& item : entries) {
                EntryHandle entry(archive_entry_new(), &archive_entry_free);
                archive_entry_set_pathname(entry.get(), item.name.c_str());
                archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
                std::uint32_t permissions = item.permissions;
                std::string_view data;
                switch (item.kind) {
                    case ZipEntry::Kind::file:
                        archive_entry_set_filetype(entry.get(), AE_IFREG);
                        data = item.content;
                        permissions = permissions != 0 ? permissions : 0644;
                        break;
                    case ZipEntry::Kind::folder:
                        archive_entry_set_filetype(entry.get(), AE_IFDIR);
                        break;
                    case ZipEntry::Kind::symlink:
                        archive_entry_set_filetype(entry.get(), AE_IFLNK);
                        archive_entry_set_symlink(entry.get(), item.content.c_str());
                        break;
                }
                archive_entry_set_perm(entry.get(), permissions != 0 ? permissions : 0755);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
                addArchiveEntry(writer, entry.get(), data);
            }
        });
}

std::string buildRawZip(const std::vector<RawZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const RawZipEntry& entry : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                             static_cast<uInt>(entry.data.size())));
        const std::uint32_t size =
            entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());

        put32(out, 0x04034b50);
        put16(out, kVersion);
        put16(out, kUtf8NameFlag);
        put16(out, 0);  // stored
        put16(out, 0);  // time
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, nameLength);
        put16(out, 0);  // no extra field
        out += entry.name;
        out += entry.data;

        put32(central, 0x02014b50);
        put16(central, kMadeByUnix);
        put16(central, kVersion);
        put16(central, kUtf8NameFlag);
        put16(central, 0);
        put16(central, 0);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, nameLength);
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, entry.unixMode << 16);
        put32(central, offset);
        central += entry.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);  // comment
    return out;
}

}  // namespace tessavox::fixtures
