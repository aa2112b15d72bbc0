// Bit rows of mark starts: where marks spaced a pitch apart, each moved right by its own shift,
// begin, one bit per pixel (the leftmost pixel in a word's most significant bit), optionally
// one row of bits per class of mark. The painters of overlapping marks work from these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace latentra::raster {

// True where the processor runs the vector kernel (x86 with SSSE3's byte shuffle).
bool VectorStartsBuilt();

// Columns each pixel looks back over for a start, at most.
constexpr std::int64_t kMostStartCandidates = 4;
// Classes of marks one pass tells apart, at most.
constexpr std::int64_t kMostStartClasses = 8;

// Column c's mark starts at pixel Pitch x c + shifts[c] - 1. The start bits of `chunks` 16-pixel
// chunks, the first at pixel 0, are written into words from out[0] (every bit of the chunks'
// words, on a little-endian processor as the kernel's x86); with `classes`, a mark of class
// v (classes[c], below classCount) into the words from out[v x classStride]. shifts[c] is 0xFF
// for a column that starts no mark (past the last column, and 16 bytes before column 0; a
// start before pixel 0 is never set, so callers give such a column their own way), and shifts
// (and classes) are read
// up to 64 / Pitch + 48 bytes past the last column. candidates: largest shift / Pitch + 1, at
// most kMostStartCandidates; Pitch at most 16. Classes are told apart only where no two columns
// start at the same pixel (starts rising strictly, as dots' do in cells of 2 pixels and more).
void VectorStarts(const std::uint8_t* shifts, const std::uint8_t* classes, std::int64_t pitch,
                  std::int64_t candidates, std::int64_t classCount, std::size_t chunks, std::uint64_t* out,
                  std::size_t classStride);

// Cells of one pixel, where neighbours may start at the same pixel: the marks that start at a
// pixel are drawn in column order, so what that pixel's run of columns leaves follows from the
// classes in it (0 and 1; others draw nothing) and which of the two comes last. The run's
// class goes to the words from out[v x classStride]: v 0 only class 0, 1 only class 1, 2 both
// with class 1 last, 3 both with class 0 last. As VectorStarts otherwise, for Pitch 1;
// candidates: largest shift + 1.
constexpr std::int64_t kRunClasses = 4;
void VectorRunStarts(const std::uint8_t* shifts, const std::uint8_t* classes, std::int64_t candidates,
                     std::size_t chunks, std::uint64_t* out, std::size_t classStride);

}  // namespace latentra::raster
