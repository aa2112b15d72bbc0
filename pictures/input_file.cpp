// The read loop over one outside file, written once.
#include "pictures/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/error.h"

namespace latentra {

// Opens one regular file, keeps its descriptor until destruction and serves reads at given
// offsets; failures go through fail, which throws an Error naming the path. readAt checks the
// range against the size taken at opening, then relies on readUpTo, the loop around pread.
// InputStream adds a buffer and a running position on top and holds only a reference, so the
// InputFile must outlive it.
InputFile::InputFile(const std::filesystem::path& path, std::string messagePrefix)
    : path_(path), prefix_(std::move(messagePrefix)) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; it is refused just after.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor_ < 0) fail(std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        // close may overwrite errno, so the reason is saved first. The descriptor is closed by
        // hand because a constructor that throws never gets its destructor run.
        const int error = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        fail(std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        fail(S_ISDIR(status.st_mode) ? "is a folder, not a file" : "not a regular file");
    }
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::int64_t>(status.st_size);
}

InputFile::~InputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::int64_t InputFile::currentSize() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) fail(std::strerror(errno));
    return static_cast<std::int64_t>(status.st_size);
}

std::string InputFile::message(const std::string& reason) const { return prefix_ + path_.string() + ": " + reason; }

void InputFile::fail(const std::string& reason) const { throw Error(message(reason)); }

std::size_t InputFile::readUpTo(std::int64_t offset, void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's shared position alone, so concurrent calls do not disturb
        // each other. A short count is not taken as the end: the loop asks again from offset +
        // done until pread gives 0.
        const ssize_t got = ::pread(descriptor_, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void InputFile::readAt(std::int64_t offset, void* into, std::size_t size) const {
    // The first two tests keep size_ - offset from being negative when it is cast to unsigned.
    // With size_ 100, offset 90 and size 20, 10 < 20 fails before anything is read.
    if (offset < 0 || offset > size_ || static_cast<std::uint64_t>(size_ - offset) < size) fail("file is truncated");
    if (readUpTo(offset, into, size) != size) fail("file is truncated");
}

InputStream::InputStream(const InputFile& file, std::size_t bufferSize) : file_(file), buffer_(bufferSize) {}

void InputStream::seek(std::int64_t offset) {
    // A seek inside what is buffered keeps the buffer.
    const std::int64_t start = position_ - static_cast<std::int64_t>(next_);
    // start is the file offset of buffer_[0]. At position_ 1000 with next_ 200 and end_ 500 it is
    // 800, so offsets 800 to 1299 only move next_.
    if (offset >= start && offset < start + static_cast<std::int64_t>(end_)) {
        next_ = static_cast<std::size_t>(offset - start);
    } else {
        next_ = end_ = 0;
    }
    position_ = offset;
}

void InputStream::read(void* into, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        if (next_ == end_) {
            if (size >= buffer_.size()) {  // large reads go straight to the caller
                file_.readAt(position_, out, size);
                position_ += static_cast<std::int64_t>(size);
                next_ = end_ = 0;
                return;
            }
            // A refill may run past the file's end, so a short one is fine; only an empty one,
            // with bytes still owed, is an error.
            end_ = file_.readUpTo(position_, buffer_.data(), buffer_.size());
            next_ = 0;
            if (end_ == 0) file_.fail("file is truncated");
        }
        const std::size_t take = std::min(size, end_ - next_);
        std::memcpy(out, buffer_.data() + next_, take);
        next_ += take;
        position_ += static_cast<std::int64_t>(take);
        out += take;
        size -= take;
    }
}

}  // namespace latentra
