// Replacing a file safely: checks on the target, an unnamed (or hidden) file beside it, and the
// signal handler that removes a named temporary when the program is stopped part-way.
#include "export/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>

namespace latentra {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Named temporaries the signal handler removes. A slot is armed (2) only once its name is
// complete, so the handler never reads a name being written.
constexpr int kSlots = 16;
struct TemporarySlot {
    std::atomic<int> State{0};  // 0 free, 1 being filled, 2 armed
    char Path[PATH_MAX];
};
std::array<TemporarySlot, kSlots> temporaries;

extern "C" void removeTemporariesAndStop(int signal) {
    for (TemporarySlot& slot : temporaries) {
        if (slot.State.load() == 2) ::unlink(slot.Path);
    }
    // Ends the program as the signal would have without the handler.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Only signals whose default is to end the program are taken over; one the program ignores or
// handles itself keeps its handler.
void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
                (old.sa_flags & SA_SIGINFO) != 0) {
                continue;
            }
            struct sigaction ours {};
            ours.sa_handler = removeTemporariesAndStop;
            sigemptyset(&ours.sa_mask);
            ::sigaction(signal, &ours, nullptr);
        }
    });
}

// The name is kept absolute, so a change of the current folder cannot send the handler astray.
int armTemporary(const std::filesystem::path& name) {
    std::error_code error;
    const std::string path = std::filesystem::absolute(name, error).string();
    if (error || path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        TemporarySlot& slot = temporaries[static_cast<std::size_t>(i)];
        if (slot.State.compare_exchange_strong(expected, 1)) {
            std::memcpy(slot.Path, path.c_str(), path.size() + 1);
            slot.State.store(2);
            return i;
        }
    }
    return -1;
}

void disarmTemporary(int& slot) {
    if (slot >= 0) temporaries[static_cast<std::size_t>(slot)].State.store(0);
    slot = -1;
}

// The hidden name beside the target: ".NAME.XXXXXX", the name shortened so the whole stays
// within the folder's limit (a 255-byte target name would otherwise be refused).
std::string temporaryName(const std::filesystem::path& folder, const std::string& name) {
    static std::mutex mutex;
    static std::minstd_rand random(std::random_device{}());
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit < 16) limit = 255;
    constexpr std::size_t kAdded = 8;  // the dot before, the dot and six characters after
    const std::string kept = name.substr(0, std::min(name.size(), static_cast<std::size_t>(limit) - kAdded));
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string result = "." + kept + ".";
    const std::lock_guard lock(mutex);
    for (int i = 0; i < 6; ++i) result.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    return result;
}

// Follows symbolic links of the last component, as open() would, so the file replaced is the
// one the link names (a dangling link names the file to create).
std::filesystem::path followLinks(std::filesystem::path path, int& error) {
    error = 0;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) {
            if (errno != ENOENT) error = errno;
            return path;
        }
        if (!S_ISLNK(entry.st_mode)) return path;
        std::string link(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : PATH_MAX), '\0');
        const ssize_t got = ::readlink(path.c_str(), link.data(), link.size());
        if (got < 0) {
            error = errno;
            return path;
        }
        link.resize(static_cast<std::size_t>(got));
        const std::filesystem::path next(link);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = ELOOP;
    return path;
}

// Whether linkat() can name an unnamed file: it goes through /proc/self/fd.
bool canNameUnnamedFiles() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

void writeAll(int descriptor, const void* data, std::size_t size, const std::filesystem::path& target) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError("Cannot write " + target.string() + ": " + reason(errno), reason(errno), errno);
        }
        if (written == 0) {
            throw FileError("Cannot write " + target.string() + ": " + reason(ENOSPC), reason(ENOSPC), ENOSPC);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, const std::vector<std::filesystem::path>& inputs)
    : target_(std::move(target)) {
    if (target_.empty() || !target_.has_filename()) fail("Cannot create", EISDIR);
    int error = 0;
    destination_ = followLinks(target_, error);
    if (error != 0) fail("Cannot create", error);

    struct stat existing {};
    existed_ = ::stat(destination_.c_str(), &existing) == 0;
    if (existed_) {
        if (S_ISDIR(existing.st_mode)) fail("Cannot create", EISDIR);
        if (!S_ISREG(existing.st_mode)) {
            throw FileError("Cannot write " + target_.string() + ": not a regular file", "not a regular file", 0);
        }
        for (const std::filesystem::path& input : inputs) {
            struct stat read {};
            if (!input.empty() && ::stat(input.c_str(), &read) == 0 && read.st_dev == existing.st_dev &&
                read.st_ino == existing.st_ino) {
                throw FileError("Cannot write " + target_.string() + ": it is also an input file",
                                "it is also an input file", 0);
            }
        }
        // As the shell refuses to write over it: root may write anywhere, but a file without any
        // write permission is read-only for root too.
        if ((existing.st_mode & 0222) == 0 ||
            (::faccessat(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)) {
            throw FileError(target_.string() + " is read-only", "read-only", 0);
        }
    }
    installSignalHandlers();

    std::filesystem::path folder = destination_.parent_path();
    if (folder.empty()) folder = ".";
    if (existed_ && existing.st_nlink > 1) {
        inPlace_ = true;
    } else {
        int failure = 0;
        if (canNameUnnamedFiles()) {
            descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (descriptor_ >= 0) {
                unnamed_ = true;
            } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                failure = errno;
            }
        }
        if (descriptor_ < 0 && failure == 0) {
            try {
                openNamedTemporary(folder);
            } catch (const FileError& e) {
                failure = e.code();
            }
        }
        if (descriptor_ < 0) {
            if (existed_ && (failure == EACCES || failure == EPERM)) {
                inPlace_ = true;
            } else {
                fail("Cannot create", failure);
            }
        }
    }
    if (inPlace_) {
        descriptor_ = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor_ < 0) fail("Cannot create", errno);
        return;
    }
    if (existed_ && ::fchmod(descriptor_, existing.st_mode & 07777) != 0) {
        const int failure = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        disarmTemporary(slot_);
        fail("Cannot create", failure);
    }
}

void AtomicFile::openNamedTemporary(const std::filesystem::path& folder) {
    const std::string name = destination_.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = folder / temporaryName(folder, name);
        // Armed before it exists, so no moment passes in which a signal would leave it behind.
        slot_ = armTemporary(candidate);
        // 0666 less the umask, as for any new file, without touching the process's umask.
        descriptor_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporary_ = candidate;
            return;
        }
        const int failure = errno;
        disarmTemporary(slot_);
        if (failure != EEXIST) throw FileError("", reason(failure), failure);
    }
    throw FileError("", reason(EEXIST), EEXIST);
}

AtomicFile::~AtomicFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    disarmTemporary(slot_);
}

void AtomicFile::fail(const char* verb, int error) const {
    throw FileError(std::string(verb) + " " + target_.string() + ": " + reason(error), reason(error), error);
}

void AtomicFile::write(const void* data, std::size_t size) { writeAll(descriptor_, data, size, target_); }

void AtomicFile::nameUnnamedFile() {
    const std::string self = descriptorPath(descriptor_);
    if (!existed_) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
        if (errno != EEXIST) fail("Cannot create", errno);
    }
    // linkat() never replaces a name: the file gets a hidden one first, renamed over the target.
    std::filesystem::path folder = destination_.parent_path();
    if (folder.empty()) folder = ".";
    const std::string name = destination_.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = folder / temporaryName(folder, name);
        slot_ = armTemporary(candidate);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = candidate;
            break;
        }
        const int failure = errno;
        disarmTemporary(slot_);
        if (failure != EEXIST) fail("Cannot create", failure);
    }
    if (temporary_.empty()) fail("Cannot create", EEXIST);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("Cannot create", errno);
}

void AtomicFile::commit(std::optional<std::uint64_t> length) {
    if (inPlace_) {
        if (!length) {
            const off_t at = ::lseek(descriptor_, 0, SEEK_CUR);
            if (at < 0) fail("Cannot write", errno);
            length = static_cast<std::uint64_t>(at);
        }
        if (::ftruncate(descriptor_, static_cast<off_t>(*length)) != 0) fail("Cannot write", errno);
    }
    // The data reaches the disc before the name does, so a crash cannot leave an empty file in
    // place of the old one.
    if (::fsync(descriptor_) != 0) fail("Cannot write", errno);
    if (inPlace_) {
        const int descriptor = std::exchange(descriptor_, -1);
        if (::close(descriptor) != 0) fail("Cannot write", errno);
        committed_ = true;
        return;
    }
    if (unnamed_) {
        nameUnnamedFile();
        ::close(std::exchange(descriptor_, -1));
    } else {
        const int descriptor = std::exchange(descriptor_, -1);
        if (::close(descriptor) != 0) fail("Cannot write", errno);
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("Cannot create", errno);
    }
    committed_ = true;
    disarmTemporary(slot_);
    // Makes the new name itself durable; the file is complete and in place either way.
    std::filesystem::path folder = destination_.parent_path();
    if (folder.empty()) folder = ".";
    if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace latentra
