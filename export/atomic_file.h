// One way to write every file the system produces (artworks, decoder films, previews, the
// settings): the target is replaced only once the new content is complete and on disc, so an
// error, a full disc or a kill leaves the folder as it was. Plain POSIX, no Qt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace latentra {

// An Error that also keeps the system's reason apart, for callers that word their own message.
// The message is "VERB TARGET: REASON" ("Cannot create /x/a.tif: Permission denied") or, for a
// read-only target, "TARGET is read-only".
class FileError : public Error {
public:
    FileError(std::string message, std::string reason, int code)
        : Error(std::move(message)), reason_(std::move(reason)), code_(code) {}
    const std::string& reason() const { return reason_; }
    // The errno behind the failure, or 0 for a refusal of the system's own (a special file,
    // a read-only target, an output that is also an input).
    int code() const { return code_; }

private:
    std::string reason_;
    int code_;
};

// A file being written in place of `target`.
//
// Before anything is written the constructor refuses a target that exists but is not a regular
// file (devices, FIFOs, sockets, directories), one nobody may write ("... is read-only"), and
// one that is the same file (device and inode) as any of `inputs`. A symbolic link is followed
// and the file it names is replaced, in that file's folder.
//
// The new content goes to an unnamed file in the target's folder (O_TMPFILE) that is given the
// target's name only by commit(); where the file system lacks unnamed files, to a hidden named
// one beside the target, removed on failure, on destruction and on SIGTERM, SIGHUP and SIGINT.
// An existing target's permissions are kept; a new file gets 0666 less the umask.
//
// Two cases rewrite the target itself, as a plain write would: a target with other hard links
// (so that every name sees the new content) and a writable target in a folder the user cannot
// write to. There a failure part-way leaves the target partly rewritten.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target, const std::vector<std::filesystem::path>& inputs = {});
    // Without commit(), whatever was created is removed and the target stays as it was.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The descriptor to write the content through, open for writing at offset 0.
    int descriptor() const { return descriptor_; }
    // The name as given, for messages.
    const std::filesystem::path& target() const { return target_; }
    // The file that commit() replaces: the target with its symbolic links followed.
    const std::filesystem::path& destination() const { return destination_; }
    bool rewritesInPlace() const { return inPlace_; }

    // Writes the whole block at the descriptor's position; throws FileError "Cannot write ...".
    void write(const void* data, std::size_t size);

    // Makes the content the target's: flushed to disc, then named, then the folder flushed.
    // `length` is the file's final size (the descriptor's position when not given); only a
    // rewrite in place needs it, to cut off what is left of the old content.
    void commit(std::optional<std::uint64_t> length = std::nullopt);

private:
    void openNamedTemporary(const std::filesystem::path& folder);
    void nameUnnamedFile();
    void fail(const char* verb, int error) const;

    std::filesystem::path target_;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;  // a named temporary, while one exists
    int descriptor_ = -1;
    int slot_ = -1;                    // where the signal handler finds the temporary's name
    bool existed_ = false;
    bool unnamed_ = false;
    bool inPlace_ = false;
    bool committed_ = false;
};

}  // namespace latentra
