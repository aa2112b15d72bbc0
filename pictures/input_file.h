// One file from outside read safely: opened without blocking, refused unless it is a regular file,
// and read through the one loop that retries interruptions and reports a file that ends early.
// Every reader of pictures and artworks reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace latentra {

class InputFile {
public:
    // Opens `path` for reading. Every failure is an Error "PREFIXPATH: REASON", e.g. with the
    // prefix "Cannot read picture ". A FIFO, device, socket or folder is refused at once ("not a
    // regular file"): the open never waits for a writer, and nothing is read from it.
    InputFile(const std::filesystem::path& path, std::string messagePrefix);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::int64_t size() const { return size_; }  // when opened
    // The size now: a file cut short (or grown) since it was opened shows it here.
    std::int64_t currentSize() const;
    int descriptor() const { return descriptor_; }

    // Reads exactly `size` bytes at `offset`; throws "file is truncated" when the file ends first.
    // Safe to call from several threads at once.
    void readAt(std::int64_t offset, void* into, std::size_t size) const;
    // Reads up to `size` bytes at `offset`: fewer only where the file ends. Throws on read errors.
    std::size_t readUpTo(std::int64_t offset, void* into, std::size_t size) const;

    [[noreturn]] void fail(const std::string& reason) const;
    std::string message(const std::string& reason) const;

private:
    std::filesystem::path path_;
    std::string prefix_;
    int descriptor_ = -1;
    std::int64_t size_ = 0;
};

// An InputFile read from front to back through a buffer, for data read a few bytes at a time.
class InputStream {
public:
    explicit InputStream(const InputFile& file, std::size_t bufferSize = 64 * 1024);

    std::int64_t position() const { return position_; }
    void seek(std::int64_t offset);
    // Exactly `size` bytes, or "file is truncated".
    void read(void* into, std::size_t size);
    std::uint8_t byte() {
        if (next_ < end_) {
            ++position_;
            return buffer_[next_++];
        }
        std::uint8_t b;
        read(&b, 1);
        return b;
    }

private:
    const InputFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t position_ = 0;       // of the next byte handed out
    std::size_t next_ = 0;            // its place in buffer_, valid while below end_
    std::size_t end_ = 0;
};

}  // namespace latentra
