// Room outside memory for what a computation needs again only at its end: the engine says what
// goes where, the caller says where it lives (a temporary file, see export/temporary_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace latentra {

class Spool {
public:
    virtual ~Spool() = default;
    // Safe from several threads at once for ranges that do not overlap; throw Error on failure.
    virtual void write(std::uint64_t offset, const void* data, std::size_t bytes) = 0;
    // Only what was written.
    virtual void read(std::uint64_t offset, void* data, std::size_t bytes) = 0;
};

}  // namespace latentra
