// The controls of the file-fault library (file_faults.cpp) for tests that link it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum class FileFaultCall : int { Fsync = 1, Fchmod, Rename, Link };

struct FileFaultEvent {
    FileFaultCall Call;
    unsigned long Sequence;   // order of the calls
    dev_t Device;             // of the descriptor's file, for fsync and fchmod
    ino_t Inode;
    std::uint64_t Size;
    bool Directory;
    unsigned Mode;            // fchmod's mode
    char Path[512];           // rename's and linkat's new name
};

extern "C" {
void FileFaultsReset();
// Copies up to `room` events, oldest first; returns how many there are.
std::size_t FileFaultsCopyEvents(FileFaultEvent* out, std::size_t room);
// The next call of this kind fails with `error` (once).
void FileFaultsFailNext(FileFaultCall call, int error);
// Writes to regular files take only part of each block.
void FileFaultsShortWrites(bool on);
// open(O_TMPFILE) fails as on a file system without unnamed files.
void FileFaultsNoUnnamedFiles(bool on);
}
