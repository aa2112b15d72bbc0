// The stream interface shared by the program and libbandsave.so: the program creates, owns and
// frees the stream; the library only writes through the reference it is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bandsave {

class OutputStream {
public:
    // Moves the write position to `offset` bytes from the start; throws on failure.
    virtual void setPosition(std::uint64_t offset) = 0;
    // Writes the whole block at the current position and advances past it, or throws; a
    // failed write may have written part of the block.
    virtual void write(const void* data, std::size_t size) = 0;
    // The current write position.
    virtual std::uint64_t position() const = 0;

    virtual ~OutputStream() = default;

    // One block of a gathered write.
    struct Piece {
        const void* Data;
        std::size_t Size;
    };
    // Writes the blocks one after another at the current position, as write() would each in
    // turn (errors alike); a stream may hand them to the system together without copying
    // them first. After the destructor, so the slots above keep their places.
    virtual void writePieces(const Piece* pieces, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) write(pieces[i].Data, pieces[i].Size);
    }
};

}  // namespace bandsave

// Writes the 326 + 2 x samples byte TIFF header and directory of an uncompressed single-strip
// image from offset 0 of `stream`, and returns the position after its last byte. Resolutions
// are dots per inch x 10 000. The stream's write errors propagate unchanged.
extern "C" std::int32_t savetiff0(bandsave::OutputStream& stream, std::uint16_t samples,
                                  std::int32_t width, std::int32_t height,
                                  std::int64_t xResolution, std::int64_t yResolution);
