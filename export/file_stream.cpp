// The artwork's output file, written through a temporary file that replaces the target only
// once it is complete, so an error never leaves a half-written artwork behind.
#include "export/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Permissions a plain create would give: the target's own when it exists, else 0666 less umask.
mode_t modeFor(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FileStream::FileStream(int descriptor, std::filesystem::path name)
    : descriptor_(descriptor), name_(std::move(name)) {}

void FileStream::setPosition(std::uint64_t offset) {
    flush();
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        throw Error("Cannot write " + name_.string() + ": " + reason(errno));
    }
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
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

PendingFile::PendingFile(std::filesystem::path target)
    : target_(std::move(target)), stream_(-1, target_) {
    if (target_.filename().empty()) {
        throw Error("Cannot create " + target_.string() + ": " + reason(EISDIR));
    }
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        throw Error("Cannot create " + target_.string() + ": " + reason(EISDIR));
    }
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    // A hidden name beside the target, so the rename stays within one file system.
    std::string hidden(1, '.');
    hidden.append(target_.filename().string()).append(".XXXXXX");
    const std::string pattern = (folder / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        throw Error("Cannot create " + target_.string() + ": " + reason(errno));
    }
    temporary_ = name.data();
    ::fchmod(descriptor_, modeFor(target_));
    stream_ = FileStream(descriptor_, target_);
}

PendingFile::~PendingFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void PendingFile::commit() {
    stream_.flush();
    // The data reaches the disc before the name does, so a crash cannot leave an empty artwork
    // in place of the old file.
    if (::fsync(descriptor_) != 0) {
        throw Error("Cannot write " + target_.string() + ": " + reason(errno));
    }
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) {
        throw Error("Cannot write " + target_.string() + ": " + reason(errno));
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw Error("Cannot create " + target_.string() + ": " + reason(errno));
    }
    committed_ = true;
}

}  // namespace latentra
