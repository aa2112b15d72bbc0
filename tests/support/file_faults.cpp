// A test library that stands between the programs and the C library's file calls: it records
// every fsync, fchmod, rename and linkat, and on request fails one of them, cuts writes short,
// slows them down or takes away unnamed files (O_TMPFILE). Linked into a test program, or
// preloaded (LD_PRELOAD) into a real one with the LATENTRA_FAULT_* variables below.
#include "tests/support/file_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex mutex;
std::vector<FileFaultEvent> events;
std::atomic<int> failing{0};       // the call to fail (a FileFaultCall), or 0
std::atomic<int> failingErrno{0};
std::atomic<bool> shortWrites{false};
std::atomic<bool> noUnnamedFiles{false};
std::atomic<int> writeDelayMicroseconds{0};
std::atomic<unsigned long> sequence{0};

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Settings for a program the library is preloaded into.
struct FromEnvironment {
    FromEnvironment() {
        if (const char* v = std::getenv("LATENTRA_FAULT_NO_TMPFILE"); v && *v == '1') noUnnamedFiles = true;
        if (const char* v = std::getenv("LATENTRA_FAULT_SHORT_WRITES"); v && *v == '1') shortWrites = true;
        if (const char* v = std::getenv("LATENTRA_FAULT_WRITE_DELAY_US")) writeDelayMicroseconds = std::atoi(v);
    }
} fromEnvironment;

bool IsRegularFile(int descriptor) {
    struct stat s {};
    return ::fstat(descriptor, &s) == 0 && S_ISREG(s.st_mode);
}

// Records the call; true when it is the one to fail (errno is then set).
bool Record(FileFaultCall call, int descriptor, const char* path, unsigned mode = 0) {
    FileFaultEvent event{};
    event.Call = call;
    event.Sequence = ++sequence;
    event.Mode = mode;
    if (descriptor >= 0) {
        struct stat s {};
        if (::fstat(descriptor, &s) == 0) {
            event.Device = s.st_dev;
            event.Inode = s.st_ino;
            event.Size = static_cast<std::uint64_t>(s.st_size);
            event.Directory = S_ISDIR(s.st_mode);
        }
    }
    if (path != nullptr) std::strncpy(event.Path, path, sizeof event.Path - 1);
    {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    }
    int expected = static_cast<int>(call);
    if (failing.compare_exchange_strong(expected, 0)) {
        errno = failingErrno;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void FileFaultsReset() {
    const std::lock_guard lock(mutex);
    events.clear();
    failing = 0;
    shortWrites = false;
    noUnnamedFiles = false;
    writeDelayMicroseconds = 0;
}

std::size_t FileFaultsCopyEvents(FileFaultEvent* out, std::size_t room) {
    const std::lock_guard lock(mutex);
    const std::size_t n = std::min(room, events.size());
    std::copy(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n), out);
    return events.size();
}

void FileFaultsFailNext(FileFaultCall call, int error) {
    failingErrno = error;
    failing = static_cast<int>(call);
}

void FileFaultsShortWrites(bool on) { shortWrites = on; }
void FileFaultsNoUnnamedFiles(bool on) { noUnnamedFiles = on; }

int fsync(int descriptor) {
    if (Record(FileFaultCall::Fsync, descriptor, nullptr)) return -1;
    return Next<int (*)(int)>("fsync")(descriptor);
}

int fchmod(int descriptor, mode_t mode) {
    if (Record(FileFaultCall::Fchmod, descriptor, nullptr, mode)) return -1;
    return Next<int (*)(int, mode_t)>("fchmod")(descriptor, mode);
}

int rename(const char* from, const char* to) {
    if (Record(FileFaultCall::Rename, -1, to)) return -1;
    return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (Record(FileFaultCall::Link, -1, to)) return -1;
    return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags);
}

ssize_t write(int descriptor, const void* data, size_t size) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    // Only files: the test runner's own output stays whole.
    if ((shortWrites || writeDelayMicroseconds > 0) && descriptor > 2 && IsRegularFile(descriptor)) {
        if (writeDelayMicroseconds > 0) ::usleep(static_cast<useconds_t>(writeDelayMicroseconds.load()));
        // A third of the block, and never more than 4099 bytes: the caller must go on from there.
        if (shortWrites && size > 1) size = std::min<size_t>(size / 3 + 1, 4099);
    }
    return real(descriptor, data, size);
}

ssize_t writev(int descriptor, const struct iovec* vectors, int count) {
    static const auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if ((shortWrites || writeDelayMicroseconds > 0) && descriptor > 2 && IsRegularFile(descriptor)) {
        if (writeDelayMicroseconds > 0) ::usleep(static_cast<useconds_t>(writeDelayMicroseconds.load()));
        // As for write: part of the first block only, so the caller must go on from there.
        if (shortWrites && count > 0 && vectors[0].iov_len > 1) {
            const struct iovec part{vectors[0].iov_base, std::min<size_t>(vectors[0].iov_len / 3 + 1, 4099)};
            return real(descriptor, &part, 1);
        }
    }
    return real(descriptor, vectors, count);
}

static int OpenWith(const char* name, const char* path, int flags, mode_t mode) {
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return Next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return OpenWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return OpenWith("open64", path, flags, mode);
}

}  // extern "C"
