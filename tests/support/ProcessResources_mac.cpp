#include "support/ProcessResources.hpp"

#include <mach/mach.h>

#include <filesystem>

namespace tessavox::fixtures {

std::size_t threadCount() {
    thread_act_array_t threads = nullptr;
    mach_msg_type_number_t count = 0;
    if (task_threads(mach_task_self(), &threads, &count) != KERN_SUCCESS) {
        return 0;
    }
    for (mach_msg_type_number_t i = 0; i < count; ++i) {
        mach_port_deallocate(mach_task_self(), threads[i]);
    }
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(threads), sizeof(thread_t) * count);
    return count;
}

// /dev/fd lists this process's descriptors (the iterator's own included, as
// on Linux).
std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/dev/fd")) {
        ++n;
    }
    return n;
}

std::size_t residentBytes() {
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                  &count) != KERN_SUCCESS) {
        return 0;
    }
    return static_cast<std::size_t>(info.resident_size);
}

// A RAM disk needs hdiutil, newfs and a mount as root: not worth it for one
// test; the full-disk case is covered on Linux.
}  // namespace tessavox::fixtures
