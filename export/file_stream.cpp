// The artwork's output stream: rows gathered into large writes to the pending file's descriptor.
#include "export/file_stream.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace latentra {

namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

// Takes the descriptor to stand at offset 0, where all the counters start. The stream has no
// destructor of its own, so bytes still in the block are lost unless flush() is called.
FileStream::FileStream(int descriptor, std::filesystem::path name)
    : descriptor_(descriptor), name_(std::move(name)) {}

// Flushes first because the gathered bytes belong at the old position, not the new one.
void FileStream::setPosition(std::uint64_t offset) {
    flush();
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        throw Error("Cannot write " + name_.string() + ": " + reason(errno));
    }
    // Must come before position_ changes: after 1000 bytes, a seek back to 4 keeps extent_ at
    // 1000, so rewriting a header does not shorten the reported length.
    extent_ = extent();
    position_ = offset;
    systemPosition_ = offset;
    writebackFrom_ = std::min(writebackFrom_, offset);
}

void FileStream::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Keeps the block within kBlockBytes. Any write of that size or more also empties a block in
    // use here, so the direct write below cannot overtake earlier bytes.
    if (block_.size() + size > kBlockBytes) flush();
    if (size >= kBlockBytes) {
        writeThrough(bytes, size);
    } else {
        if (block_.capacity() < kBlockBytes) block_.reserve(kBlockBytes);
        block_.insert(block_.end(), bytes, bytes + size);
    }
    position_ += size;
}

void FileStream::writePieces(const Piece* pieces, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].Size;
    if (total < kGatherBytes) {
        for (std::size_t i = 0; i < count; ++i) write(pieces[i].Data, pieces[i].Size);
        return;
    }
    flush();
    std::vector<iovec> vectors;
    vectors.reserve(std::min<std::size_t>(count, IOV_MAX));
    std::size_t next = 0;
    while (next < count) {
        vectors.clear();
        // Empty pieces are left out: a writev of nothing but empty pieces would return 0, which is
        // taken below as a full disk.
        for (; next < count && vectors.size() < IOV_MAX; ++next)
            if (pieces[next].Size > 0) vectors.push_back({const_cast<void*>(pieces[next].Data), pieces[next].Size});
        std::size_t first = 0;
        while (first < vectors.size()) {
            const ssize_t written =
                ::writev(descriptor_, vectors.data() + first, static_cast<int>(vectors.size() - first));
            if (written < 0) {
                if (errno == EINTR) continue;
                throw Error("Cannot write " + name_.string() + ": " + reason(errno));
            }
            if (written == 0) throw Error("Cannot write " + name_.string() + ": " + reason(ENOSPC));
            // A short write goes on from the byte where it stopped.
            auto left = static_cast<std::size_t>(written);
            while (first < vectors.size() && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
            // With pieces of 100 and 50 bytes and 120 written, the loop above drops the first and
            // leaves 20, so the second resumes at its byte 20 with 30 to go.
            if (left > 0) {
                vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + left;
                vectors[first].iov_len -= left;
            }
        }
    }
    // Only the gathered path counts here; small pieces were already counted by write().
    position_ += total;
    handedOver(total);
}

void FileStream::handedOver(std::uint64_t size) {
    systemPosition_ += size;
    if (systemPosition_ < writebackFrom_ + kWritebackBytes) return;
    // Only advice: where the file system cannot, the fsync at the end does it all.
    ::sync_file_range(descriptor_, static_cast<off_t>(writebackFrom_),
                      static_cast<off_t>(systemPosition_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = systemPosition_;
}

void FileStream::flush() {
    if (block_.empty()) return;
    // The block is dropped even when the write fails, so a later flush cannot repeat the error.
    std::vector<std::uint8_t> pending;
    // Swapping back after success returns the emptied buffer with its capacity, so the next block
    // needs no new allocation.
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
        handedOver(static_cast<std::uint64_t>(written));
    }
}

// file_ must be declared before stream_, which borrows its descriptor and takes the name from it,
// as `target` has been moved from.
PendingFile::PendingFile(std::filesystem::path target, const std::vector<std::filesystem::path>& inputs)
    : file_(std::move(target), inputs), stream_(file_.descriptor(), file_.target()) {}

void PendingFile::commit() {
    // If this throws, file_.commit() is not reached; otherwise the length passed on covers only
    // bytes the system has.
    stream_.flush();
    file_.commit(stream_.extent());
}

}  // namespace latentra
