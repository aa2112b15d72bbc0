// An unnamed file for data kept out of memory while a command runs: it has no name in any
// folder, so nothing is left behind however the process ends. Plain POSIX, no Qt.
#pragma once

#include <filesystem>
#include <string>

#include "engine/spool.h"

namespace latentra {

// The folder temporary files go to: $TMPDIR, or /tmp.
std::filesystem::path TemporaryFolder();

class TemporaryFile final : public Spool {
public:
    // In `folder` (O_TMPFILE; where the file system has no unnamed files, a named one removed at
    // once). `purpose` ends the messages: "Cannot write a temporary file in /tmp for the leak
    // map: No space left on device".
    TemporaryFile(const std::filesystem::path& folder, std::string purpose);
    ~TemporaryFile() override;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::uint64_t offset, const void* data, std::size_t bytes) override;
    void read(std::uint64_t offset, void* data, std::size_t bytes) override;

private:
    [[noreturn]] void fail(const char* verb, int code) const;
    std::filesystem::path folder_;
    std::string purpose_;
    int descriptor_ = -1;
};

}  // namespace latentra
