// Output files for the artwork: a stream over a file descriptor for libbandsave.so and the band
// sink, and a pending file that only replaces its target once it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "bandsave/output_stream.h"

namespace latentra {

// Rows are gathered into blocks of kBlockBytes before they reach the system: tens of thousands
// of rows of a few kilobytes cost far more as single system calls than the copying does. Errors
// throw Error naming the file and the system's reason ("Cannot write /x/y.tif: No space left on
// device"); a write error may surface at a later write or at flush().
class FileStream final : public bandsave::OutputStream {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    FileStream(int descriptor, std::filesystem::path name);
    void setPosition(std::uint64_t offset) override;
    void write(const void* data, std::size_t size) override;
    std::uint64_t position() const override { return position_; }
    // Hands every gathered byte to the system.
    void flush();

private:
    void writeThrough(const std::uint8_t* bytes, std::size_t size);

    int descriptor_;
    std::filesystem::path name_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> block_;
};

// A temporary file in the target's folder. commit() flushes it to disk and renames it over the
// target; if commit() is never reached (an error, an exception) the destructor removes it, and
// an existing file of the target's name is left untouched.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);  // throws Error "Cannot create TARGET: REASON"
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FileStream& stream() { return stream_; }
    const std::filesystem::path& target() const { return target_; }
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int descriptor_ = -1;
    FileStream stream_;
    bool committed_ = false;
};

}  // namespace latentra
