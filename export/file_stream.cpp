// The artwork's output stream: rows gathered into large writes to the pending file's descriptor.
#include "export/file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace latentra {

namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

FileStream::FileStream(int descriptor, std::filesystem::path name)
    : descriptor_(descriptor), name_(std::move(name)) {}

void FileStream::setPosition(std::uint64_t offset) {
    flush();
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        throw Error("Cannot write " + name_.string() + ": " + reason(errno));
    }
    extent_ = extent();
    position_ = offset;
}

void FileStream::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (block_.size() + size > kBlockBytes) flush();
    if (size >= kBlockBytes) {
        writeThrough(bytes, size);
    } else {
        if (block_.capacity() < kBlockBytes) block_.reserve(kBlockBytes);
        block_.insert(block_.end(), bytes, bytes + size);
    }
    position_ += size;
}

void FileStream::flush() {
    if (block_.empty()) return;
    // The block is dropped even when the write fails, so a later flush cannot repeat the error.
    std::vector<std::uint8_t> pending;
    pending.swap(block_);
    writeThrough(pending.data(), pending.size());
    pending.clear();
    block_.swap(pending);
}

void FileStream::writeThrough(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw Error("Cannot write " + name_.string() + ": " + reason(errno));
        }
        if (written == 0) throw Error("Cannot write " + name_.string() + ": " + reason(ENOSPC));
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

PendingFile::PendingFile(std::filesystem::path target, const std::vector<std::filesystem::path>& inputs)
    : file_(std::move(target), inputs), stream_(file_.descriptor(), file_.target()) {}

void PendingFile::commit() {
    stream_.flush();
    file_.commit(stream_.extent());
}

}  // namespace latentra
