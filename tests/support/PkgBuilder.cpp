#include "support/PkgBuilder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "support/ArchiveWriting.hpp"

namespace tessavox::fixtures {

namespace {

using EntryHandle = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

constexpr std::int64_t kEntryTime = 1'700'000'000;  // any fixed time: builds are reproducible

std::uint32_t permissionsOf(const PayloadEntry& entry) {
    if (entry.permissions != 0) {
        return entry.permissions;
    }
    const bool fileLike =
        entry.kind == PayloadEntry::Kind::file || entry.kind == PayloadEntry::Kind::hardlink;
    return fileLike ? 0644 : 0755;
}

// cpio has no link names: a hard link shares its target's inode number and
// carries the data again, as the odc writers of packaging tools do.
void addCpioEntries(archive* writer, const std::vector<PayloadEntry>& entries) {
    std::map<std::string, std::size_t> indexByPath;
    std::vector<std::size_t> inodeOwner(entries.size());
    std::vector<unsigned> linkCount(entries.size(), 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        inodeOwner[i] = i;
        if (entries[i].kind == PayloadEntry::Kind::hardlink) {
            const auto target = indexByPath.find(entries[i].content);
            if (target == indexByPath.end()) {
                throw std::invalid_argument(
                    "A hard link must name an earlier entry: " + entries[i].content + ".");
            }
            inodeOwner[i] = inodeOwner[target->second];
            ++linkCount[inodeOwner[i]];
        }
        indexByPath[entries[i].path] = i;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PayloadEntry& item = entries[i];
        EntryHandle entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), permissionsOf(item));
        archive_entry_set_mtime(entry.get(), kEntryTime, 0);
        archive_entry_set_ino(entry.get(), static_cast<la_int64_t>(inodeOwner[i] + 1));
        archive_entry_set_nlink(entry.get(), linkCount[inodeOwner[i]]);
        std::string_view data;
        switch (item.kind) {
            case PayloadEntry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                data = item.content;
                break;
            case PayloadEntry::Kind::hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                data = entries[inodeOwner[i]].content;
                break;
            case PayloadEntry::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case PayloadEntry::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.content.c_str());
                break;
            case PayloadEntry::Kind::fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
            case PayloadEntry::Kind::characterDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdevmajor(entry.get(), 1);
                archive_entry_set_rdevminor(entry.get(), 3);
                break;
        }
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        addArchiveEntry(writer, entry.get(), data);
    }
}

std::string cpioWithFilter(const std::vector<PayloadEntry>& entries, bool newc,
                           const std::function<int(archive*)>& addFilter) {
    return writeArchiveToMemory(
        [&](archive* writer) {
            checkArchiveStatus(writer, newc ? archive_write_set_format_cpio_newc(writer)
                                            : archive_write_set_format_cpio(writer));
            if (addFilter) {
                checkArchiveStatus(writer, addFilter(writer));
            }
        },
        [&](archive* writer) { addCpioEntries(writer, entries); });
}

std::string xzCompressed(std::string_view data, int level) {
    return writeArchiveToMemory(
        [&](archive* writer) {
            checkArchiveStatus(writer, archive_write_set_format_raw(writer));
            checkArchiveStatus(writer, archive_write_add_filter_xz(writer));
            checkArchiveStatus(writer,
                               archive_write_set_filter_option(writer, "xz", "compression-level",
                                                               std::to_string(level).c_str()));
        },
        [&](archive* writer) {
            EntryHandle entry(archive_entry_new(), &archive_entry_free);
            archive_entry_set_pathname(entry.get(), "data");
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
            addArchiveEntry(writer, entry.get(), data);
        });
}

void appendBigEndian64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string distribution(const std::vector<ComponentPackage>& components) {
    std::string choices;
    std::string refs;
    for (const ComponentPackage& component : components) {
        const std::string id = xmlEscaped(component.identifier);
        choices += "    <choice id=\"" + id + "\" visible=\"false\"><pkg-ref id=\"" + id +
                   "\"/></choice>\n";
        refs += "    <pkg-ref id=\"" + id + "\" version=\"1.0\" onConclusion=\"none\">#" +
                xmlEscaped(component.name) + "</pkg-ref>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<installer-gui-script minSpecVersion=\"1\">\n"
           "    <title>Fixture</title>\n" +
           choices + refs + "</installer-gui-script>\n";
}

}  // namespace

PayloadEntry PayloadEntry::file(std::string path, std::string content, std::uint32_t permissions) {
    return {Kind::file, std::move(path), std::move(content), permissions};
}

PayloadEntry PayloadEntry::folder(std::string path) {
    return {Kind::folder, std::move(path), {}, 0};
}

PayloadEntry PayloadEntry::symlink(std::string path, std::string target) {
    return {Kind::symlink, std::move(path), std::move(target), 0};
}

PayloadEntry PayloadEntry::hardlink(std::string path, std::string target) {
    return {Kind::hardlink, std::move(path), std::move(target), 0};
}

std::string cpioArchive(const std::vector<PayloadEntry>& entries, bool newc) {
    return cpioWithFilter(entries, newc, nullptr);
}

std::string pbzxStream(std::string_view cpio, const PbzxLayout& layout) {
    if (layout.chunkSize == 0) {
        throw std::invalid_argument("A pbzx chunk size must not be zero.");
    }
    std::string out = "pbzx";
    // Readers go on to the next chunk while the previous word has bit
    // 0x1000000 set, so only 16 MiB chunks make more than one.
    appendBigEndian64(out, 0x1000000);
    std::size_t index = 0;
    for (std::size_t offset = 0; offset < cpio.size(); offset += layout.chunkSize, ++index) {
        const std::string_view chunk = cpio.substr(offset, layout.chunkSize);
        const bool stored = std::find(layout.storedChunks.begin(), layout.storedChunks.end(),
                                      index) != layout.storedChunks.end();
        const std::string data = stored ? std::string(chunk) : xzCompressed(chunk, layout.xzLevel);
        appendBigEndian64(out, chunk.size());
        appendBigEndian64(out, data.size());
        out += data;
    }
    return out;
}

std::string encodedPayload(const ComponentPackage& component) {
    const auto& entries = component.payload;
    switch (component.encoding) {
        case PayloadEncoding::gzipCpio:
            return cpioWithFilter(entries, component.newcCpio, archive_write_add_filter_gzip);
        case PayloadEncoding::xzCpio:
            return cpioWithFilter(entries, component.newcCpio, archive_write_add_filter_xz);
        case PayloadEncoding::bzip2Cpio:
            return cpioWithFilter(entries, component.newcCpio, archive_write_add_filter_bzip2);
        case PayloadEncoding::plainCpio:
            return cpioArchive(entries, component.newcCpio);
        case PayloadEncoding::pbzx:
            return pbzxStream(cpioArchive(entries, component.newcCpio), component.pbzx);
    }
    return {};
}

std::string packageInfo(const ComponentPackage& component) {
    std::string location;
    if (component.installLocation) {
        location = " install-location=\"" + xmlEscaped(*component.installLocation) + "\"";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<pkg-info format-version=\"2\" identifier=\"" +
           xmlEscaped(component.identifier) + "\" version=\"1.0\"" + location +
           " auth=\"root\">\n"
           "    <payload numberOfFiles=\"" +
           std::to_string(component.payload.size()) +
           "\" installKBytes=\"0\"/>\n"
           "</pkg-info>\n";
}

void writeXar(const std::filesystem::path& file, const std::vector<XarMember>& members,
              XarEncoding encoding) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive* w = writer.get();
    checkArchiveStatus(w, archive_write_set_format_xar(w));
    checkArchiveStatus(
        w, archive_write_set_format_option(w, "xar", "compression",
                                           encoding == XarEncoding::gzip ? "gzip" : "none"));
    checkArchiveStatus(w, archive_write_open_filename(w, file.c_str()));
    for (const XarMember& member : members) {
        EntryHandle entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.path.c_str());
        archive_entry_set_filetype(entry.get(), member.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), member.folder ? 0755 : 0644);
        archive_entry_set_mtime(entry.get(), kEntryTime, 0);
        archive_entry_set_size(entry.get(),
                               member.folder ? 0 : static_cast<la_int64_t>(member.data.size()));
        addArchiveEntry(w, entry.get(), member.folder ? std::string_view() : member.data);
    }
    checkArchiveStatus(w, archive_write_close(w));
}

std::vector<XarMember> componentMembers(const ComponentPackage& component,
                                        const std::string& prefix) {
    std::vector<XarMember> members;
    if (!prefix.empty()) {
        members.push_back({prefix.substr(0, prefix.size() - 1), {}, true});
    }
    members.push_back({prefix + "PackageInfo", packageInfo(component), false});
    members.push_back({prefix + "Bom", std::string("BOMStore") + std::string(24, '\0'), false});
    members.push_back({prefix + "Payload", encodedPayload(component), false});
    if (component.scripts) {
        members.push_back({prefix + "Scripts",
                           cpioWithFilter(*component.scripts, false, archive_write_add_filter_gzip),
                           false});
    }
    return members;
}

void writeComponentPackage(const std::filesystem::path& file, const ComponentPackage& component) {
    writeXar(file, componentMembers(component, ""), component.xarEncoding);
}

void writeProductArchive(const std::filesystem::path& file,
                         const std::vector<ComponentPackage>& components, XarEncoding encoding) {
    // libarchive's xar writer turns a repeated path into a broken archive.
    std::set<std::string> names;
    for (const ComponentPackage& component : components) {
        if (!names.insert(component.name).second) {
            throw std::invalid_argument("Two components of a product archive are both named " +
                                        component.name + ".");
        }
    }
    std::vector<XarMember> members = {
        {"Distribution", distribution(components), false},
        {"Resources", {}, true},
        {"Resources/en.lproj", {}, true},
        {"Resources/en.lproj/Welcome.rtf", "{\\rtf1 Welcome}", false},
    };
    for (const ComponentPackage& component : components) {
        auto more = componentMembers(component, component.name + "/");
        members.insert(members.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
    writeXar(file, members, encoding);
}

}  // namespace tessavox::fixtures
