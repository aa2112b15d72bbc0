// The codings a strip of 1-bit rows can get, each a function of the strip alone (or of the strip
// and the row above it), so strips can be coded on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export/strip_pipeline.h"

namespace latentra {

// A Group 4 strip as TIFF stores it: from a white row, closed by the end-of-block code, on a
// byte. With `continued`, it refers to work.RowAbove, has no end code and ends on any bit
// (CodedBits), to be spliced into one stream.
void CodeGroup4(StripWork& work, std::int32_t width, bool continued);

// PackBits as libtiff codes a TIFF strip (each row on its own).
void CodePackBits(StripWork& work, std::int32_t width);

// A whole zlib stream, as a Deflate TIFF strip holds, made by libdeflate.
void CodeZlib(StripWork& work);

// One piece of a single zlib stream cut into strips: raw Deflate ending in a full flush (the
// last strip ends the stream), and the piece's Adler-32 in work.Check. With `invert`, the bits
// are flipped first (a PDF's gray samples have 0 for black).
void CodeDeflatePiece(StripWork& work, bool invert);

// zlib's level for the pieces of one stream: on 1-bit line art level 3 takes half the
// time of zlib's default for about 1.5 times the bytes (A4 at 4800 dpi: 3.6 MB against 2.4 MB).
inline constexpr int kDeflateLevel = 3;
// libdeflate's level for whole strips (1 to 12): its fastest level makes smaller strips than
// zlib's level 3 (A4 at 4800 dpi: 2.5 MB against 3.6 MB) with less time.
inline constexpr int kWholeStripLevel = 1;

// The buffer libtiff's PackBits coder fills before handing its bytes on: a thread's own.
inline constexpr std::size_t kPackBitsBufferBytes = std::size_t{64} << 10;

// A Deflate strip's coding as first guessed, in eighths of its pixels' bytes: line art takes a
// few hundredths (A4 at 4800 dpi: 2.5 to 4 MB of 266 MB), so an eighth is room to spare.
inline constexpr unsigned kDeflateCodedEighths = 1;

// What a Deflate coder keeps a thread: zlib's hash chains and window at level 3, memory level 8
// (256 KiB), or libdeflate's fastest compressor (200 KiB).
inline constexpr std::size_t kDeflateThreadBytes = std::size_t{256} << 10;

}  // namespace latentra
