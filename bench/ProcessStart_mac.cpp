#include "ProcessStart.hpp"

#include <sys/sysctl.h>
#include <sys/time.h>
#include <unistd.h>

// The kernel's process record holds the start as wall-clock time.
double msSinceProcessStart() {
    int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(::getpid())};
    kinfo_proc info{};
    size_t size = sizeof info;
    if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) {
        return -1;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const timeval& started = info.kp_proc.p_starttime;
    return static_cast<double>(now.tv_sec - started.tv_sec) * 1000 +
           static_cast<double>(now.tv_usec - started.tv_usec) / 1000;
}
