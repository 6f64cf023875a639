#include "MacCompanion/transfer/PackageArchiveWriter.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Small enough that a block deflates well within the 0.12 s between
// cancellation checks, even in a sanitizer build.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The output file, the bytes handed to it so far and its first write error.
struct Output {
    int fd = -1;
    std::uint64_t written = 0;
    int error = 0;
};

// A failed write is recorded rather than reported to libarchive: in its fatal
// state libarchive frees the archive without ending the entry's deflate
// stream, which leaks it. The writer checks `error` after every call instead,
// and later writes are dropped.
la_ssize_t writeCallback(archive* /*a*/, void* context, const void* buffer, std::size_t length) {
    auto* out = static_cast<Output*>(context);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length && out->error == 0) {
        const ssize_t n = ::write(out->fd, bytes + done, length - done);
        if (n < 0) {
            if (errno != EINTR) {
                out->error = errno;
            }
            continue;
        }
        done += static_cast<std::size_t>(n);
        out->written += static_cast<std::uint64_t>(n);
    }
    return static_cast<la_ssize_t>(length);
}

class Writer {
  public:
    Writer(const PackageArchiveOptions& options, Output& output)
        : options_(options), output_(output), buffer_(kBlockSize) {}

    void open() {
        archive_.reset(archive_write_new());
        if (!archive_) {
            throw PackageArchiveError("Not enough memory to create the archive.", ENOMEM);
        }
        archive* a = archive_.get();
        check(archive_write_set_format_zip(a));
        // Names are UTF-8 whatever the process locale.
        check(archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8"));
        const std::string level = std::to_string(std::clamp(options_.compressionLevel, 1, 9));
        check(archive_write_set_format_option(a, "zip", "compression-level", level.c_str()));
        if (options_.alwaysZip64) {
            check(archive_write_set_format_option(a, "zip", "zip64", "1"));
        }
        // No padding after the end record: the file ends where the archive does.
        check(archive_write_set_bytes_per_block(a, static_cast<int>(kBlockSize)));
        check(archive_write_set_bytes_in_last_block(a, 1));
        check(archive_write_open2(a, &output_, nullptr, writeCallback, nullptr, nullptr));
    }

    void writeTree(const std::string& folder, const std::string& prefix) {
        for (const auto& name : sortedChildren(folder)) {
            checkCancelled();
            const std::string path = folder + "/" + name;
            const std::string entryName = prefix.empty() ? name : prefix + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                fail("Could not read \u201C" + name + "\u201D", errno);
            }
            if (S_ISDIR(st.st_mode)) {
                writeHeader(entryName, st, AE_IFDIR);
                writeTree(path, entryName);
            } else if (S_ISLNK(st.st_mode)) {
                writeLink(path, entryName, st);
            } else if (S_ISREG(st.st_mode)) {
                writeFile(path, entryName, st);
            }
            // Sockets, FIFOs and device nodes have no place in a package.
        }
    }

    void close() {
        check(archive_write_close(archive_.get()));
        report(true);
    }

  private:
    void checkCancelled() const {
        if (options_.cancelToken) {
            options_.cancelToken->throwIfCancelled();
        }
    }

    void report(bool force) {
        const auto now = Clock::now();
        if (options_.onProgress &&
            (force || !reported_ || now - lastReport_ >= kProgressInterval)) {
            reported_ = true;
            lastReport_ = now;
            options_.onProgress(output_.written);
        }
    }

    [[noreturn]] void fail(const std::string& what, int error) const {
        throw PackageArchiveError(what + ": " + std::strerror(error), error);
    }

    void check(int status) const {
        if (output_.error != 0) {
            throw PackageArchiveError(std::strerror(output_.error), output_.error);
        }
        // A warning is an entry written with a name it could not convert;
        // the entry is still in the archive.
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
            return;
        }
        const char* text = archive_error_string(archive_.get());
        const int error = archive_errno(archive_.get());
        throw PackageArchiveError(text != nullptr ? text : "Archive error", error);
    }

    std::unique_ptr<archive_entry, EntryDeleter> entryFor(const std::string& name,
                                                          const struct stat& st, unsigned type) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        if (!entry) {
            throw PackageArchiveError("Not enough memory to create the archive.", ENOMEM);
        }
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), st.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        archive_entry_set_size(entry.get(), type == AE_IFREG ? st.st_size : 0);
        return entry;
    }

    void writeHeader(const std::string& name, const struct stat& st, unsigned type) {
        auto entry = entryFor(name, st, type);
        check(archive_write_header(archive_.get(), entry.get()));
    }

    void writeLink(const std::string& path, const std::string& name, const struct stat& st) {
        std::array<char, 4097> target{};
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n < 0) {
            fail("Could not read the link \u201C" + name + "\u201D", errno);
        }
        auto entry = entryFor(name, st, AE_IFLNK);
        archive_entry_set_symlink_utf8(entry.get(), target.data());
        check(archive_write_header(archive_.get(), entry.get()));
    }

    void writeFile(const std::string& path, const std::string& name, const struct stat& st) {
        FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (file.fd < 0) {
            fail("Could not read \u201C" + name + "\u201D", errno);
        }
        const bool store = options_.storeCompressedMedia && isAlreadyCompressedName(name);
        check(store ? archive_write_zip_set_compression_store(archive_.get())
                    : archive_write_zip_set_compression_deflate(archive_.get()));
        writeHeader(name, st, AE_IFREG);
        for (;;) {
            checkCancelled();
            const ssize_t n = ::read(file.fd, buffer_.data(), buffer_.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("Could not read \u201C" + name + "\u201D", errno);
            }
            if (n == 0) {
                break;
            }
            const la_ssize_t w =
                archive_write_data(archive_.get(), buffer_.data(), static_cast<std::size_t>(n));
            if (w < 0) {
                check(static_cast<int>(w));
            }
            report(false);
        }
        check(archive_write_finish_entry(archive_.get()));
    }

    static std::vector<std::string> sortedChildren(const std::string& folder) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) {
            const int error = errno;
            throw PackageArchiveError("Could not read the folder \u201C" +
                                          fs::path(folder).filename().string() +
                                          "\u201D: " + std::strerror(error),
                                      error);
        }
        std::vector<std::string> names;
        for (dirent* e = ::readdir(dir.get()); e != nullptr; e = ::readdir(dir.get())) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    const PackageArchiveOptions& options_;
    Output& output_;
    std::unique_ptr<archive, ArchiveDeleter> archive_;
    std::vector<char> buffer_;
    bool reported_ = false;
    Clock::time_point lastReport_{};
};

}  // namespace

bool isAlreadyCompressedName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kExtensions = {
        "flac", "ogg", "mp3", "m4a", "aac", "png", "jpg", "jpeg", "zip", "7z", "gz", "xz"};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
        return false;
    }
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

void writePackageArchive(const fs::path& stagingFolder, const fs::path& destination,
                         const PackageArchiveOptions& options) {
    Output output;
    output.fd =
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (output.fd < 0) {
        const int error = errno;
        throw PackageArchiveError(std::strerror(error), error);
    }
    try {
        Writer writer(options, output);
        writer.open();
        writer.writeTree(stagingFolder.string(), "");
        writer.close();
        // A full disk can surface only when the file is closed (network
        // volumes report delayed write errors there).
        const int fd = output.fd;
        output.fd = -1;
        if (::close(fd) != 0) {
            const int error = errno;
            throw PackageArchiveError(std::strerror(error), error);
        }
    } catch (...) {
        if (output.fd >= 0) {
            ::close(output.fd);
        }
        ::unlink(destination.c_str());
        throw;
    }
}

}  // namespace tessavox
