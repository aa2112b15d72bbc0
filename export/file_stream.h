// Output files for the artwork: a stream over a file descriptor for libbandsave.so and the band
// sink, and a pending file that only replaces its target once it is complete.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "bandsave/output_stream.h"
#include "export/atomic_file.h"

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
    // Pieces of kGatherBytes and more in all (a band of a few rows) go to the system in one
    // gathered write straight from where they lie, without a copy into the block; smaller
    // ones are gathered into the block.
    static constexpr std::size_t kGatherBytes = std::size_t{16} << 10;
    void writePieces(const Piece* pieces, std::size_t count) override;
    std::uint64_t position() const override { return position_; }
    // One past the furthest byte written: the file's length once flushed.
    std::uint64_t extent() const { return std::max(extent_, position_); }
    // Hands every gathered byte to the system.
    void flush();

    // Every kWritebackBytes handed to the system, the disc is asked to start writing them
    // (sync_file_range), so the final fsync finds most of the file on the disc already.
    static constexpr std::uint64_t kWritebackBytes = std::uint64_t{32} << 20;

private:
    void writeThrough(const std::uint8_t* bytes, std::size_t size);
    void handedOver(std::uint64_t size);

    int descriptor_;
    std::filesystem::path name_;
    std::uint64_t position_ = 0;
    std::uint64_t extent_ = 0;
    std::vector<std::uint8_t> block_;
    std::uint64_t systemPosition_ = 0;  // where the descriptor writes next
    std::uint64_t writebackFrom_ = 0;   // the first byte not yet sent to the disc
};

// The artwork's file as a stream: an AtomicFile (see there for the checks on the target and
// what a failure leaves) written through a FileStream. commit() flushes the stream and makes
// the file the target's; if commit() is never reached the target is left untouched.
class PendingFile {
public:
    // Throws FileError "Cannot create TARGET: REASON" and the AtomicFile's refusals. `inputs`
    // are the files the job reads, which the target must not be.
    explicit PendingFile(std::filesystem::path target, const std::vector<std::filesystem::path>& inputs = {});
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FileStream& stream() { return stream_; }
    const std::filesystem::path& target() const { return file_.target(); }
    void commit();

private:
    AtomicFile file_;
    FileStream stream_;
};

}  // namespace latentra
