/*
 * Encodes transfer entries into one continuous byte log and decodes them again in the same order.
 * Appending writes records to tail_, and spilling moves that tail to the end of the file once it
 * reaches the budget, so the log is the file's bytes followed by tail_. A Reader joins both parts
 * by log offset and rebuilds each path from the one before it, so reading has to start at the
 * first entry. Records hold a number for their label, while the label texts stay in labels_.
 * Writer and reader must agree on the field order, since nothing in the log names a field.
 */
#include "MacCompanion/transfer/CompactTransferQueue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tessavox {
namespace {

// Bits of a record's first byte. kHasMtime and kHasTarget also tell the reader whether the
// optional date and link target are present, so a wrong bit would misplace every field after it.
enum Flag : std::uint8_t {
    kDirectory = 1,
    kSymlink = 2,
    kPreserve = 4,
    kHasMtime = 8,
    kHasTarget = 16,
};

// Read back in pieces of this size.
constexpr std::size_t kReadPiece = 64 * 1024;
// Enough for any record's fixed part: two bytes, three numbers and a date.
constexpr std::size_t kHeaderBytes = 2 + 3 * 10 + 8;

// A file no other process can open, gone when it is closed; -1 when none can
// be made in `folder`.
int openUnlinkedFile(const std::filesystem::path& folder) {
    // With an empty folder the template would be a relative path and the file would land in the
    // working directory.
    if (folder.empty()) {
        return -1;
    }
    // mkstemp replaces the X characters in place, so it needs a writable string; the same string
    // then holds the real name for unlink.
    std::string name = (folder / "tessavox-send-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return -1;
    }
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Builds the exception without throwing it. Callers pass errno after a failed read, and EIO where
// the log ends early or holds an impossible value.
std::runtime_error unreadable(int error) {
    return std::runtime_error("Cannot read back the list of files to send: " +
                              std::error_code(error, std::generic_category()).message() + ".");
}

}  // namespace

// A budget of 0 is raised to 1, which makes each append try to spill. An empty folder turns
// spilling off, as in a default-made queue.
CompactTransferQueue::CompactTransferQueue(std::filesystem::path spillFolder,
                                           std::size_t memoryBytes)
    : spillFolder_(std::move(spillFolder)),
      memoryBytes_(std::max<std::size_t>(memoryBytes, 1)),
      spilling_(!spillFolder_.empty()) {}

CompactTransferQueue::~CompactTransferQueue() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Takes over the descriptor and leaves -1 behind, so the other queue's destructor cannot close the
// file this one still reads. The zeroed count makes the other queue read as empty.
CompactTransferQueue::CompactTransferQueue(CompactTransferQueue&& other) noexcept
    : spillFolder_(std::move(other.spillFolder_)),
      memoryBytes_(other.memoryBytes_),
      spilling_(other.spilling_),
      fd_(std::exchange(other.fd_, -1)),
      fileBytes_(std::exchange(other.fileBytes_, 0)),
      tail_(std::move(other.tail_)),
      count_(std::exchange(other.count_, 0)),
      totalBytes_(std::exchange(other.totalBytes_, 0)),
      lastSource_(std::move(other.lastSource_)),
      lastRelative_(std::move(other.lastRelative_)),
      labels_(std::move(other.labels_)),
      labelIndex_(std::move(other.labelIndex_)),
      lastLabel_(other.lastLabel_) {}

CompactTransferQueue& CompactTransferQueue::operator=(CompactTransferQueue&& other) noexcept {
    if (this != &other) {
        // The old file has to be closed before fd_ is overwritten: its name is already unlinked,
        // so the descriptor is the only hold on it.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        spillFolder_ = std::move(other.spillFolder_);
        memoryBytes_ = other.memoryBytes_;
        spilling_ = other.spilling_;
        fd_ = std::exchange(other.fd_, -1);
        fileBytes_ = std::exchange(other.fileBytes_, 0);
        tail_ = std::move(other.tail_);
        count_ = std::exchange(other.count_, 0);
        totalBytes_ = std::exchange(other.totalBytes_, 0);
        lastSource_ = std::move(other.lastSource_);
        lastRelative_ = std::move(other.lastRelative_);
        labels_ = std::move(other.labels_);
        labelIndex_ = std::move(other.labelIndex_);
        lastLabel_ = other.lastLabel_;
    }
    return *this;
}

// The queue is default-made and has no spill folder, so its records stay in memory whatever their
// number.
CompactTransferQueue CompactTransferQueue::from(const std::vector<QueuedFile>& entries) {
    CompactTransferQueue queue;
    for (const auto& e : entries) {
        queue.append(e);
    }
    return queue;
}

// Writes seven bits per byte, lowest first, with the high bit set on all but the last. 300 becomes
// 0xAC 0x02; values below 128 take one byte, and 64 bits take at most ten.
void CompactTransferQueue::putVarint(std::uint64_t v) {
    while (v >= 0x80) {
        tail_.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    tail_.push_back(static_cast<char>(v));
}

// What `now` adds to `previous`: the length they share, then the rest.
void CompactTransferQueue::putSuffix(const std::string& previous, const std::string& now) {
    // Eight bytes at a time: paths share most of their length.
    const std::size_t most = std::min(previous.size(), now.size());
    std::size_t shared = 0;
    for (; shared + 8 <= most; shared += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, previous.data() + shared, 8);
        std::memcpy(&b, now.data() + shared, 8);
        if (a != b) {
            break;
        }
    }
    // Finds the exact first difference inside the eight bytes that did not match, or compares the
    // last few bytes that do not fill a block.
    while (shared < most && previous[shared] == now[shared]) {
        ++shared;
    }
    // After "/a/one.txt", the path "/a/out.txt" is written as 4, 6 and "ut.txt".
    putVarint(shared);
    putVarint(now.size() - shared);
    tail_.append(now, shared);
}

// Adds one record: flags, root, label number, size, optional date, the two paths, optional link
// target. Reader::next takes the fields in exactly this order, so a change here needs the same
// change there.
void CompactTransferQueue::append(const QueuedFile& e) {
    if (count_ == std::numeric_limits<std::size_t>::max()) {
        throw std::length_error("The transfer queue is too large.");
    }
    // Entries mostly follow one another with the label of the one before.
    if (labels_.empty() || labels_[lastLabel_] != e.displayLabel) {
        auto [found, isNew] =
            labelIndex_.try_emplace(e.displayLabel, static_cast<std::uint32_t>(labels_.size()));
        // The number offered to try_emplace is the label's future position in labels_, so a new
        // label must be pushed at once to keep index and list in step.
        if (isNew) {
            labels_.push_back(e.displayLabel);
        }
        lastLabel_ = found->second;
    }
    tail_.push_back(static_cast<char>((e.isDirectory ? kDirectory : 0) |
                                      (e.isSymlink ? kSymlink : 0) |
                                      (e.preserveIfExists ? kPreserve : 0) |
                                      (e.mtime ? kHasMtime : 0) | (e.symlinkTarget ? kHasTarget : 0)));
    tail_.push_back(static_cast<char>(e.root));
    putVarint(lastLabel_);
    putVarint(e.size);
    if (e.mtime) {
        char bytes[sizeof(double)];
        std::memcpy(bytes, &*e.mtime, sizeof bytes);
        tail_.append(bytes, sizeof bytes);
    }
    // Each path is compared with the previous entry's before that is replaced. Source and relative
    // paths have separate predecessors, as in the Reader.
    putSuffix(lastSource_, e.sourceURL);
    lastSource_ = e.sourceURL;
    putSuffix(lastRelative_, e.relativePath);
    lastRelative_ = e.relativePath;
    if (e.symlinkTarget) {
        // Link targets are compared with an empty string and so written whole; the Reader likewise
        // starts from an empty one.
        putSuffix({}, *e.symlinkTarget);
    }
    ++count_;
    totalBytes_ += e.size;
    if (spilling_ && tail_.size() >= memoryBytes_) {
        spill();
    }
}

// Moves the tail to the end of the file. A failure is not thrown: it switches spilling off for
// good, and the unwritten bytes remain readable in tail_.
void CompactTransferQueue::spill() {
    if (fd_ < 0) {
        fd_ = openUnlinkedFile(spillFolder_);
        if (fd_ < 0) {
            spilling_ = false;  // kept in memory: the send still works
            return;
        }
    }
    std::size_t written = 0;
    while (written < tail_.size()) {
        // pwrite may take only part of the bytes, so the loop continues at the next offset.
        const ssize_t n = ::pwrite(fd_, tail_.data() + written, tail_.size() - written,
                                   static_cast<off_t>(fileBytes_ + written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            spilling_ = false;  // a full disk: the rest stays in memory
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Counts just what was written. If 3000 of 5000 bytes went out, the other 2000 stay in tail_
    // and follow directly in the log, even if that splits a record.
    fileBytes_ += written;
    tail_.erase(0, written);
}

std::vector<QueuedFile> CompactTransferQueue::expanded() const {
    std::vector<QueuedFile> out;
    out.reserve(size());
    Reader reader(*this);
    QueuedFile e;
    while (reader.next(e)) {
        out.push_back(e);
    }
    return out;
}

CompactTransferQueue::Reader::Reader(const CompactTransferQueue& queue) : queue_(queue) {}

// Drops the consumed bytes, then reads on from bufferEnd_. Fewer than `n` bytes afterwards means
// the log has ended, which callers must check.
void CompactTransferQueue::Reader::fill(std::size_t n) {
    if (buffer_.size() - pos_ >= n) {
        return;
    }
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::uint64_t logBytes = queue_.fileBytes_ + queue_.tail_.size();
    while (buffer_.size() < n && bufferEnd_ < logBytes) {
        const std::size_t want = std::max(kReadPiece, n - buffer_.size());
        if (bufferEnd_ < queue_.fileBytes_) {
            // Stops a piece at the end of the file, so the next round goes on in tail_. With
            // 100000 bytes in the file, the pieces are 65536 and 34464.
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(want, queue_.fileBytes_ - bufferEnd_));
            const std::size_t had = buffer_.size();
            buffer_.resize(had + piece);
            // pread leaves the descriptor's file position alone, so several readers can share fd_.
            const ssize_t got =
                ::pread(queue_.fd_, buffer_.data() + had, piece, static_cast<off_t>(bufferEnd_));
            if (got < 0 && errno == EINTR) {
                buffer_.resize(had);
                continue;
            }
            if (got <= 0) {
                throw unreadable(got < 0 ? errno : EIO);
            }
            buffer_.resize(had + static_cast<std::size_t>(got));
            bufferEnd_ += static_cast<std::uint64_t>(got);
        } else {
            const auto at = static_cast<std::size_t>(bufferEnd_ - queue_.fileBytes_);
            const std::size_t piece = std::min(want, queue_.tail_.size() - at);
            buffer_.append(queue_.tail_, at, piece);
            bufferEnd_ += piece;
        }
    }
}

// Reverses putVarint. It refills when a number crosses the buffer's end and throws if the log
// stops inside one or a tenth byte still announces another.
std::uint64_t CompactTransferQueue::Reader::varint() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (pos_ >= buffer_.size()) {
            fill(1);
            if (pos_ >= buffer_.size()) {
                break;
            }
        }
        const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return v;
        }
    }
    throw unreadable(EIO);
}

// Reverses putSuffix: cuts `into` to the shared length and appends the new bytes. `into` must hold
// the same previous string the writer compared with.
void CompactTransferQueue::Reader::suffix(std::string& into) {
    const std::uint64_t shared = varint();
    const std::uint64_t added = varint();
    if (shared > into.size() || added > std::numeric_limits<std::uint32_t>::max()) {
        throw unreadable(EIO);
    }
    into.resize(static_cast<std::size_t>(shared));
    fill(static_cast<std::size_t>(added));
    if (buffer_.size() - pos_ < added) {
        throw unreadable(EIO);
    }
    into.append(buffer_, pos_, static_cast<std::size_t>(added));
    pos_ += static_cast<std::size_t>(added);
}

// Ends by the entry count, not by the log's length. If it throws, `out` may be partly overwritten.
bool CompactTransferQueue::Reader::next(QueuedFile& out) {
    if (read_ >= queue_.count_) {
        return false;
    }
    fill(kHeaderBytes);
    if (buffer_.size() - pos_ < 2) {
        throw unreadable(EIO);
    }
    const auto flags = static_cast<std::uint8_t>(buffer_[pos_]);
    out.root = static_cast<TessavoxTransferProtocol::TransferRoot>(
        static_cast<std::uint8_t>(buffer_[pos_ + 1]));
    pos_ += 2;
    const std::uint64_t label = varint();
    if (label >= queue_.labels_.size()) {
        throw unreadable(EIO);
    }
    out.displayLabel = queue_.labels_[static_cast<std::size_t>(label)];
    out.size = varint();
    out.isDirectory = (flags & kDirectory) != 0;
    out.isSymlink = (flags & kSymlink) != 0;
    out.preserveIfExists = (flags & kPreserve) != 0;
    // Callers reuse `out` for many entries, so a date left from the previous one has to be
    // cleared.
    out.mtime.reset();
    if ((flags & kHasMtime) != 0) {
        fill(sizeof(double));
        if (buffer_.size() - pos_ < sizeof(double)) {
            throw unreadable(EIO);
        }
        double mtime = 0;
        std::memcpy(&mtime, buffer_.data() + pos_, sizeof mtime);
        pos_ += sizeof mtime;
        out.mtime = mtime;
    }
    // The previous entry's paths are what this one's add to.
    suffix(source_);
    suffix(relative_);
    out.sourceURL = source_;
    out.relativePath = relative_;
    if ((flags & kHasTarget) != 0) {
        std::string target;
        suffix(target);
        out.symlinkTarget = std::move(target);
    } else {
        out.symlinkTarget.reset();
    }
    ++read_;
    return true;
}

}  // namespace tessavox
