// Fuzz inputs as files: the readers open paths, so each input is written to one in-memory file
// (a memfd, a regular file to every check) and its /proc path handed over.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace latentra::fuzz {

inline const std::string& InputPath(const std::uint8_t* data, std::size_t size) {
    static const int descriptor = memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) std::abort();
        done += static_cast<std::size_t>(put);
    }
    return path;
}

// n positions (at most extent) spread evenly from 0 to extent - 1, as the sampling picks them.
inline std::vector<std::int32_t> Spread(std::int32_t extent, std::int32_t n) {
    std::vector<std::int32_t> v;
    n = std::min(n, extent);
    for (std::int32_t k = 0; k < n; ++k)
        v.push_back(n == 1 ? 0 : static_cast<std::int32_t>(std::int64_t{k} * (extent - 1) / (n - 1)));
    return v;
}

}  // namespace latentra::fuzz
