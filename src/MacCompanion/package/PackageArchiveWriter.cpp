#include "MacCompanion/package/PackageArchiveWriter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MacCompanion/package/DeflatePieces.hpp"
#include "MacCompanion/platform/Paths.hpp"
#include "MacCompanion/platform/SystemCalls.hpp"

namespace tessavox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// How often the writing thread looks at the cancel flag while it waits.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Pieces in flight per compressing thread: enough to keep every thread busy
// while the writer waits for the oldest piece.
constexpr std::size_t kPiecesInFlightPerThread = 4;
// Entries that may reach 4 GiB once compressed get Zip64 sizes in their local
// header; deflate adds at most a few bytes per 64 KiB.
constexpr std::uint64_t kZip64Threshold = 0xFF000000;

[[noreturn]] void fail(const std::string& what, int error) {
    throw PackageArchiveError(what + ": " + std::strerror(error), error);
}

std::string quoted(const std::string& name) {
    return "\u201C" + name + "\u201D";
}

std::vector<std::string> sortedChildren(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        fail("Could not read the folder " + quoted(fs::path(folder).filename().string()), errno);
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

void collect(const std::string& folder, const std::string& prefix,
             std::vector<PackageArchiveEntry>& entries) {
    for (const auto& name : sortedChildren(folder)) {
        const std::string path = folder + "/" + name;
        PackageArchiveEntry entry;
        entry.name = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            fail("Could not read " + quoted(name), errno);
        }
        entry.permissions = st.st_mode & 07777;
        entry.mtime = systemcalls::modificationTime(st).tv_sec;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = ZipEntryKind::folder;
            entries.push_back(entry);
            collect(path, entry.name, entries);
        } else if (S_ISLNK(st.st_mode)) {
            std::array<char, 4097> target{};
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                fail("Could not read the link " + quoted(name), errno);
            }
            entry.kind = ZipEntryKind::link;
            entry.linkTarget.assign(target.data(), static_cast<std::size_t>(n));
            entries.push_back(std::move(entry));
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = ZipEntryKind::file;
            entry.source = path;
            entry.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
            entries.push_back(std::move(entry));
        }
        // Sockets, FIFOs and device nodes have no place in a package.
    }
}

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// One piece of one file: the unit of work of a compressing thread.
struct Piece {
    const PackageArchiveEntry* entry = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    bool first = false;
    bool last = false;
    bool store = false;  // the entry is stored, not deflated
};

// A compressed piece waiting for the writer. The buffers are reused from
// piece to piece, so steady state allocates nothing.
struct Slot {
    bool ready = false;
    int error = 0;          // errno of opening or reading the file
    bool openFailed = false;
    bool shrank = false;    // the file ended before the piece did
    bool stored = false;    // `input` holds the data as it goes into the archive
    std::uint32_t crc = 0;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
};

// Entries not yet written that the writer holds at most: enough to look past
// a run of folders and links for the next file to give the threads.
constexpr std::size_t kEntryWindow = 1024;

// The writing thread pulls entries from the source into a short window, cuts
// the files ahead of the one being written into pieces, and writes pieces in
// order as the compressing threads finish them. Piece k lives in ring_ and
// slots_ at k % size from the moment it is cut until it is written, so the
// writer never cuts more than that many pieces ahead.
class ParallelWriter {
  public:
    ParallelWriter(PackageEntrySource& source, int fd, const fs::path& scratchFolder,
                   const PackageArchiveOptions& options)
        : source_(source), options_(options), container_(fd, options.alwaysZip64, scratchFolder) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threadCount_ = options.threads == 0 ? cores : options.threads;
        slots_.resize(kPiecesInFlightPerThread * threadCount_ + 2);
        ring_.resize(slots_.size());
    }

    ~ParallelWriter() { stopThreads(); }
    ParallelWriter(const ParallelWriter&) = delete;
    ParallelWriter& operator=(const ParallelWriter&) = delete;

    void run() {
        const int level = std::clamp(options_.compressionLevel, 1, 12);
        for (unsigned i = 0; i < threadCount_; ++i) {
            threads_.emplace_back([this, level] { work(level); });
        }
        std::size_t next = 0;  // the next piece to write
        for (std::size_t i = 0;; ++i) {
            checkCancelled();
            fill();
            if (window_.empty()) {
                break;  // the source is done
            }
            const PackageArchiveEntry& entry = window_.front();
            current_ = i;
            currentPart_ = entry.part;
            report(true);
            if (entry.kind != ZipEntryKind::file) {
                ZipEntryHeader header{entry.kind, entry.name, entry.permissions, entry.mtime};
                container_.beginEntry(header, entry.linkTarget);
            } else {
                next = writeFile(entry, next);
            }
            // Every piece of it is written: no thread looks at it any more.
            window_.pop_front();
            ++windowBase_;
        }
        container_.finish();
        report(true);
        stopThreads();
    }

  private:
    // Pulls entries and cuts pieces until the ring is full, the window is
    // full or the source is done.
    void fill() {
        while (produced_ < written_ + ring_.size()) {
            if (cursor_ == windowBase_ + window_.size()) {
                if (sourceDone_ || window_.size() >= kEntryWindow) {
                    return;
                }
                PackageArchiveEntry entry;
                if (!source_.next(entry)) {
                    sourceDone_ = true;
                    return;
                }
                window_.push_back(std::move(entry));
            }
            const PackageArchiveEntry& e = window_[cursor_ - windowBase_];
            if (e.kind != ZipEntryKind::file) {
                ++cursor_;
                continue;
            }
            Piece piece;
            piece.entry = &e;
            piece.offset = cursorOffset_;
            piece.length = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPackagePieceSize, e.size - cursorOffset_));
            piece.first = cursorOffset_ == 0;
            piece.last = cursorOffset_ + piece.length == e.size;
            piece.store = options_.storeCompressedMedia && isAlreadyCompressedName(e.name);
            {
                const std::lock_guard lock(mutex_);
                ring_[produced_ % ring_.size()] = piece;
                ++produced_;
            }
            slotFree_.notify_one();
            if (piece.last) {
                ++cursor_;
                cursorOffset_ = 0;
            } else {
                cursorOffset_ += piece.length;
            }
        }
    }

    // Whether every piece there will be is cut and taken by a thread.
    [[nodiscard]] bool allPiecesTaken() {
        if (!sourceDone_ || cursor_ != windowBase_ + window_.size()) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        return nextPiece_ >= produced_;
    }

    std::size_t writeFile(const PackageArchiveEntry& entry, std::size_t next) {
        Slot* slot = waitFor(next);
        if (slot->openFailed && options_.onUnreadable) {
            // Nothing of it is written yet: leave the whole file out.
            options_.onUnreadable(entry, slot->error);
            while (true) {
                const bool last = ring_[next % ring_.size()].last;
                release(next++);
                if (last) {
                    return next;
                }
                waitFor(next);
            }
        }
        ZipEntryHeader header{ZipEntryKind::file, entry.name, entry.permissions, entry.mtime};
        header.uncompressedSize = entry.size;
        header.zip64 = options_.alwaysZip64 || entry.size >= kZip64Threshold;
        // A file of one piece is stored when deflate does not make it smaller.
        header.method = slot->stored ? kZipMethodStored : kZipMethodDeflated;
        container_.beginEntry(header);
        std::uint32_t crc = 0;
        for (;;) {
            // Only the writer changes the ring, and not this place until it is released.
            const Piece piece = ring_[next % ring_.size()];
            checkError(*slot, entry);
            const auto& data = slot->stored ? slot->input : slot->output;
            container_.writeData(data.data(), data.size());
            dataBytesDone_ += piece.length;
            crc = piece.first ? slot->crc : crc32Joined(crc, slot->crc, piece.length);
            report(false);
            release(next++);
            if (piece.last) {
                break;
            }
            slot = waitFor(next);
        }
        container_.endEntry(crc);
        return next;
    }

    void checkError(const Slot& slot, const PackageArchiveEntry& entry) const {
        if (slot.shrank) {
            throw PackageArchiveError("Could not read " + quoted(paths::lastComponent(entry.name)) +
                                          ": the file changed while it was being packed",
                                      EIO);
        }
        if (slot.error != 0) {
            fail("Could not read " + quoted(paths::lastComponent(entry.name)), slot.error);
        }
    }

    // Waits until piece `index` is compressed, looking at the cancel flag
    // and reporting progress meanwhile.
    Slot* waitFor(std::size_t index) {
        fill();
        Slot& slot = slots_[index % slots_.size()];
        std::unique_lock lock(mutex_);
        while (!slot.ready) {
            pieceDone_.wait_for(lock, kPollInterval);
            if (!slot.ready) {
                lock.unlock();
                checkCancelled();
                report(false);
                lock.lock();
            }
        }
        lock.unlock();
        // A piece skipped because of a cancellation holds nothing to write.
        checkCancelled();
        return &slot;
    }

    void release(std::size_t index) {
        const std::lock_guard lock(mutex_);
        slots_[index % slots_.size()].ready = false;
        written_ = index + 1;
    }

    void work(int level) {
        PieceCompressor compressor(level);
        for (;;) {
            std::size_t index = 0;
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                slotFree_.wait(lock, [&] { return stop_ || nextPiece_ < produced_; });
                if (stop_) {
                    return;
                }
                index = nextPiece_++;
                piece = ring_[index % ring_.size()];
            }
            Slot& slot = slots_[index % slots_.size()];
            if (!cancelled()) {
                try {
                    compress(piece, slot, compressor);
                } catch (const std::bad_alloc&) {
                    slot.error = ENOMEM;
                } catch (const std::exception&) {
                    slot.error = EIO;
                }
            }
            {
                const std::lock_guard lock(mutex_);
                slot.ready = true;
            }
            pieceDone_.notify_all();
        }
    }

    static void compress(const Piece& piece, Slot& slot, PieceCompressor& compressor) {
        const auto& entry = *piece.entry;
        slot.error = 0;
        slot.openFailed = false;
        slot.shrank = false;
        slot.stored = piece.store;
        slot.input.resize(piece.length);
        if (entry.content) {
            if (piece.length > 0) {
                std::memcpy(slot.input.data(), entry.content->data() + piece.offset, piece.length);
            }
        } else if (!readPiece(piece, entry, slot)) {
            return;
        }
        slot.crc = crc32Of(slot.input.data(), slot.input.size());
        if (slot.stored) {
            return;
        }
        compressor.compress(slot.input.data(), slot.input.size(), piece.last, slot.output);
        if (piece.first && piece.last && slot.output.size() >= slot.input.size()) {
            slot.stored = true;
        }
    }

    static bool readPiece(const Piece& piece, const PackageArchiveEntry& entry, Slot& slot) {
        FdCloser file{::open(entry.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (file.fd < 0) {
            slot.error = errno;
            slot.openFailed = piece.first;
            return false;
        }
        std::size_t done = 0;
        while (done < piece.length) {
            const ssize_t n = ::pread(file.fd, slot.input.data() + done, piece.length - done,
                                      static_cast<off_t>(piece.offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A file that shrank since it was listed.
                slot.error = n < 0 ? errno : EIO;
                slot.shrank = n == 0;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    [[nodiscard]] bool cancelled() const {
        return options_.cancelToken && options_.cancelToken->isCancelled();
    }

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
            options_.onProgress(PackageArchiveProgress{current_, currentPart_, dataBytesDone_,
                                                       container_.size(), allPiecesTaken()});
        }
    }

    void stopThreads() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        slotFree_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
        threads_.clear();
    }

    PackageEntrySource& source_;
    const PackageArchiveOptions& options_;
    ZipContainerWriter container_;
    unsigned threadCount_ = 1;
    std::vector<Slot> slots_;
    std::vector<Piece> ring_;  // guarded by mutex_; changed only by the writer
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable pieceDone_;
    std::condition_variable slotFree_;
    std::size_t produced_ = 0;   // pieces cut; guarded by mutex_, changed by the writer
    std::size_t nextPiece_ = 0;  // guarded by mutex_
    std::size_t written_ = 0;    // guarded by mutex_, changed by the writer
    bool stop_ = false;          // guarded by mutex_
    // The writer's own: entries pulled and not yet written, from windowBase_ on.
    std::deque<PackageArchiveEntry> window_;
    std::size_t windowBase_ = 0;
    std::size_t cursor_ = 0;          // the entry whose pieces are cut next
    std::uint64_t cursorOffset_ = 0;  // where in it
    bool sourceDone_ = false;
    bool reported_ = false;
    Clock::time_point lastReport_{};
    std::size_t current_ = 0;
    std::size_t currentPart_ = 0;
    std::uint64_t dataBytesDone_ = 0;
};

// Hands out a list's entries, copying each as it is taken.
class ListedEntries final : public PackageEntrySource {
  public:
    explicit ListedEntries(const std::vector<PackageArchiveEntry>& entries) : entries_(entries) {}
    bool next(PackageArchiveEntry& entry) override {
        if (index_ == entries_.size()) {
            return false;
        }
        entry = entries_[index_++];
        return true;
    }

  private:
    const std::vector<PackageArchiveEntry>& entries_;
    std::size_t index_ = 0;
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

std::vector<PackageArchiveEntry> entriesOfFolder(const fs::path& folder) {
    std::vector<PackageArchiveEntry> entries;
    collect(folder.string(), "", entries);
    return entries;
}

void writePackageArchive(PackageEntrySource& entries, const fs::path& destination,
                         const PackageArchiveOptions& options) {
    FdCloser output{
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (output.fd < 0) {
        const int error = errno;
        throw PackageArchiveError(std::strerror(error), error);
    }
    try {
        {
            const fs::path folder = destination.parent_path();
            ParallelWriter writer(entries, output.fd, folder.empty() ? fs::path(".") : folder, options);
            writer.run();
        }
        // A full disk can surface only when the file is closed (network
        // volumes report delayed write errors there).
        const int fd = output.fd;
        output.fd = -1;
        if (::close(fd) != 0) {
            const int error = errno;
            throw PackageArchiveError(std::strerror(error), error);
        }
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
}

void writePackageArchive(const std::vector<PackageArchiveEntry>& entries,
                         const fs::path& destination, const PackageArchiveOptions& options) {
    ListedEntries source(entries);
    writePackageArchive(source, destination, options);
}

void writePackageArchive(const fs::path& stagingFolder, const fs::path& destination,
                         const PackageArchiveOptions& options) {
    writePackageArchive(entriesOfFolder(stagingFolder), destination, options);
}

}  // namespace tessavox
