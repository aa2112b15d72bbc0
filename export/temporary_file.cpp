// Unnamed temporary files through open(O_TMPFILE), with pwrite and pread so that several threads
// write their own parts without a lock.
#include "export/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/error.h"

namespace latentra {

// Keeps bytes at offsets the caller chooses, in a file that goes away with its descriptor. The
// constructor either gets a descriptor or throws, so write and read can count on one; both loop
// until the whole range has moved, and failures leave through fail(), which names the folder and
// the purpose. An unset or empty TMPDIR means /tmp.
std::filesystem::path TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

TemporaryFile::TemporaryFile(const std::filesystem::path& folder, std::string purpose)
    : folder_(folder), purpose_(std::move(purpose)) {
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These codes can mean that the kernel or file system lacks O_TMPFILE; others, such as a
    // missing folder, fail at once.
    if (descriptor_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = (folder / "latentra-XXXXXX").string();
        // The Xs are replaced in place, so name then holds the path to unlink.
        descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor_ >= 0) ::unlink(name.c_str());
    }
    if (descriptor_ < 0) fail("make", errno);
}

TemporaryFile::~TemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void TemporaryFile::fail(const char* verb, int code) const {
    throw Error(std::string("Cannot ") + verb + " a temporary file in " + folder_.string() + " for " + purpose_ + ": " +
                std::strerror(code));
}

void TemporaryFile::write(std::uint64_t offset, const void* data, std::size_t bytes) {
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pwrite(descriptor_, from, bytes, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so a code is supplied; going on would loop forever.
        if (done <= 0) fail("write", done < 0 ? errno : ENOSPC);
        // A short write is continued: 60 of 100 bytes at offset 50 leave 40 for offset 110.
        from += done;
        offset += static_cast<std::uint64_t>(done);
        bytes -= static_cast<std::size_t>(done);
    }
}

void TemporaryFile::read(std::uint64_t offset, void* data, std::size_t bytes) {
    auto* to = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(descriptor_, to, bytes, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // A short file: what was to be there was never written.
        if (done <= 0) fail("read", done < 0 ? errno : EIO);
        to += done;
        offset += static_cast<std::uint64_t>(done);
        bytes -= static_cast<std::size_t>(done);
    }
}

}  // namespace latentra
