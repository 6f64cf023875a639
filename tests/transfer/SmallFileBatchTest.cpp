#include "MacCompanion/transfer/SmallFileBatch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/FakeMacLayout.hpp"
#include "support/FileBytes.hpp"

namespace tessavox {
namespace {

// Each file of a batch gets its own outcome: its bytes up to what was asked,
// or the reason it could not be opened or read, whatever its neighbours did.
// Where there is no batched read, the reader says so and reads nothing.
TEST(SmallFileBatch, EachFileGetsItsOwnBytesOrItsOwnFailure) {
    fixtures::TemporaryFolder tmp;
    fixtures::writeFileBytes(tmp.path() / "a.fxp", "alpha");
    fixtures::writeFileBytes(tmp.path() / "big.fxp", std::string(100, 'b'));
    fixtures::writeFileBytes(tmp.path() / "empty.fxp", "");
    std::filesystem::create_directory(tmp.path() / "Bank");
    const int folder = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    struct Case {
        const char* name;
        std::size_t capacity;
        long expected;  // bytes, or -errno
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a.fxp", 6, 5, "alpha"},
        {"gone.fxp", 6, -ENOENT, ""},
        {"big.fxp", 10, 10, std::string(10, 'b')},
        {"Bank", 6, -EISDIR, ""},
        {"empty.fxp", 1, 0, ""},
        {"a.fxp", 6, 5, "alpha"},
    };
    std::vector<std::string> buffers(cases.size());
    std::vector<smallfiles::Request> requests;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        buffers[k].assign(cases[k].capacity, '\0');
        requests.push_back({folder, cases[k].name, buffers[k].data(), cases[k].capacity});
    }
    std::vector<long> results(cases.size(), 12345);
    smallfiles::BatchReader reader;
    // Twice: the ring's descriptors are free again after a batch.
    for (int round = 0; round < 2; ++round) {
        if (!reader.read(requests.data(), requests.size(), results.data())) {
#if defined(__linux__)
            ADD_FAILURE() << "no batched read on Linux";
#endif
            break;
        }
        for (std::size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(cases[k].name);
            EXPECT_EQ(results[k], cases[k].expected);
            if (results[k] > 0) {
                EXPECT_EQ(buffers[k].substr(0, static_cast<std::size_t>(results[k])), cases[k].bytes);
            }
        }
    }
    ::close(folder);
}

}  // namespace
}  // namespace tessavox
