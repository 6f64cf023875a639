#pragma once
// Many small files opened, read and closed in one request to the system where
// it offers one, instead of three calls a file: a preset library is tens of
// thousands of files of a few kilobytes, and per-file calls are most of what
// sending them costs. Where there is no such request, the caller reads each
// file itself.
#include <cstddef>
#include <memory>

namespace tessavox::smallfiles {

struct Request {
    int folderFd = -1;           // the folder `name` is opened in
    const char* name = nullptr;  // a single component
    char* into = nullptr;
    std::size_t capacity = 0;  // bytes asked for: read once, up to this many
};

inline constexpr std::size_t kMaxBatch = 32;

// One thread's means of reading batches; what it holds from the system is
// given back when it is destroyed.
class BatchReader {
  public:
    BatchReader();
    ~BatchReader();
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    // Opens each file, reads up to `capacity` bytes of it in one read and
    // closes it. results[k] is the count of bytes read, or -errno when it
    // could not be opened or read. False when the batch could not be made
    // (read those files one by one then, into other buffers: after a false
    // return the kernel may still write into these). At most kMaxBatch
    // requests.
    bool read(const Request* requests, std::size_t count, long* results);

  private:
    struct Ring;
    std::unique_ptr<Ring> ring_;
    [[maybe_unused]] bool tried_ = false;  // unused where there is no batched open
};

}  // namespace tessavox::smallfiles
