// Shared by the benchmark programs.
#pragma once

#include <sys/resource.h>

namespace bench {

/// The process's peak resident memory so far, in MiB (ru_maxrss is in KiB on Linux).
inline double peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
