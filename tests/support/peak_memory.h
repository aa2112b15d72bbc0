// How much a piece of work raises the process's peak resident memory, for tests that a reader
// holds what it reads within bounds whatever a file's chunks or markers ask for.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace latentra::test {

// The peak resident size (VmHWM) in KiB, or -1 where /proc does not tell it.
inline std::int64_t PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// Runs `work` and returns by how many KiB the peak resident size rose above the size at its start
// (Linux resets the peak to the present size on "5" written to clear_refs); -1 if unknown.
template <typename Work>
std::int64_t PeakGrowthKiB(Work&& work) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush()) return -1;
    }
    const std::int64_t before = PeakResidentKiB();
    work();
    const std::int64_t after = PeakResidentKiB();
    return before < 0 || after < 0 ? -1 : after - before;
}

}  // namespace latentra::test
