// Standard output written in order, in blocks.
#include "export/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/error.h"

namespace latentra {

namespace {

// Bytes gather in block_ and go to the descriptor once a mebibyte or more is held; position_
// counts bytes accepted, not bytes sent, so a shorter tail stays in memory until flush() is
// called.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

void StandardOutputStream::setPosition(std::uint64_t offset) {
    if (offset != position_) {
        throw Error("Cannot write standard output: this file must be written out of order; give a file name");
    }
}

void StandardOutputStream::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    block_.insert(block_.end(), bytes, bytes + size);
    position_ += size;
    if (block_.size() >= kBlockBytes) flush();
}

void StandardOutputStream::flush() {
    const std::uint8_t* bytes = block_.data();
    std::size_t left = block_.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, bytes, left);
        if (written < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            // Saved at once, since later calls may change errno.
            const int error = errno;
            block_.clear();
            throw Error(std::string("Cannot write standard output: ") + std::strerror(error));
        }
        // A pipe may take only part of the block; the loop goes on with the rest.
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    block_.clear();
}

}  // namespace latentra
