// Standard output as the stream of a file written in one pass, for "-o -" on the command line.
// A pipe cannot seek, so the stream only ever stands where its last byte went.
#pragma once

#include <cstdint>
#include <vector>

#include "bandsave/output_stream.h"

namespace latentra {

// Bytes are gathered into blocks as FileStream does. setPosition() accepts only the current
// position; any other throws Error "Cannot write standard output: ..." (the format needs a
// file). Write errors throw Error "Cannot write standard output: REASON".
class StandardOutputStream final : public bandsave::OutputStream {
public:
    explicit StandardOutputStream(int descriptor = 1) : descriptor_(descriptor) {}
    void setPosition(std::uint64_t offset) override;
    void write(const void* data, std::size_t size) override;
    std::uint64_t position() const override { return position_; }
    // Hands every gathered byte to the system; call once the file is complete.
    void flush();

private:
    int descriptor_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> block_;
};

}  // namespace latentra
