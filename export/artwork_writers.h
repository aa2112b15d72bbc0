// The writers of the form table, one source file each; callers go through ArtworkFormats().
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "export/artwork_format.h"
#include "export/artwork_writer.h"

namespace latentra {

void CheckPlainTiffLimits(const ArtworkHeader& header);
std::unique_ptr<ArtworkWriter> CreatePlainTiffWriter(bandsave::OutputStream& stream, const ArtworkHeader& header);

void CheckCompressedTiffLimits(const ArtworkHeader& header);
std::unique_ptr<ArtworkWriter> CreateCompressedTiffWriter(bandsave::OutputStream& stream,
                                                          const ArtworkHeader& header, Compression coding);

void CheckPdfLimits(const ArtworkHeader& header);
std::unique_ptr<ArtworkWriter> CreatePdfWriter(bandsave::OutputStream& stream, const ArtworkHeader& header,
                                               Compression coding);

// Throws unless a writer was given exactly the artwork's rows.
void CheckRowCount(std::int64_t rows, std::int64_t height);

// How the compressed forms cut the artwork: rows per strip near a megabyte of pixels (where the
// coding is guessed larger than the pixels, strips of half a megabyte with it), and the
// strips held at once and the coding threads within kStripMemory, a strip taking its pixels'
// bytes and its coding, first guessed as `codedEighths` eighths of them (Group 4 and PackBits
// take about the pixels' bytes at fine line widths, Deflate a few hundredths), and each thread
// `threadBytes` of its own (a coder's state, a Group 4 coder's lists of changes a row wide);
// one thread at least, whatever it takes. The painting ahead of the writer leaves it Kept.
struct StripPlan {
    std::int32_t RowsPerStrip = 1;
    unsigned Threads = 1;
    std::size_t StripMemory = 0;  // what the strips held at once may take
    std::size_t CodedGuess = 0;   // a strip's coding, until the first are coded
    std::size_t Kept = 0;         // the most the writer keeps: strips and threads
};
inline constexpr std::size_t kStripBytes = std::size_t{1} << 20;
inline constexpr std::size_t kStripMemory = std::size_t{12} << 20;
StripPlan PlanStrips(const ArtworkHeader& header, unsigned codedEighths = 8, std::uint64_t threadBytes = 0);

// Where the artwork comes in column pieces (header.PieceWidth), a compressed TIFF is cut into
// tiles one piece wide, each a strip of that width to the pipeline: as PlanStrips, RowsPerStrip
// being the tiles' length, a multiple of 16 as TIFF wants, at least 16 whatever the width.
StripPlan PlanTiles(const ArtworkHeader& header, unsigned codedEighths = 8, std::uint64_t threadBytes = 0);

// The widest column piece the forms that code a piece at a time take (WriteArtworkFile narrows
// the pieces to it): 16 rows of tile are then half a mebibyte, and a Group 4 coder's lists of
// changes 2 MiB.
inline constexpr std::int64_t kMostTileWidth = std::int64_t{1} << 18;

// The most cells a row of the artwork's Group 4 forms holds in strips of whole rows: a coder's
// two lists of changes then take at most 16 MiB (four changes a cell), about half that for bars.
// Rows of more cells come in column pieces, as tiles or images side by side.
inline constexpr std::int32_t kMostGroup4Cells = std::int32_t{1} << 19;

// A first guess at Group 4's coding in eighths of the pixels' bytes: where marks leave white
// between them, their edges in each cell of a row cost about a byte, so cells narrower than 8
// pixels code to more than their pixels (cells of 2: about four times).
inline unsigned Group4CodedEighths(const ArtworkHeader& header) {
    if (header.Pitch <= 0 || header.DotWidth >= header.Pitch) return 8;
    return std::max(8u, 64u / static_cast<unsigned>(header.Pitch));
}

// What a Group 4 coder keeps a thread: two lists of changes, four bytes a pixel of the row.
inline std::uint64_t Group4ThreadBytes(std::int32_t width) { return 8 * (static_cast<std::uint64_t>(width) + 8); }

// The same, guessed from the design for rows `width` pixels wide: the lists take memory only as
// far as a row's changes fill them, and a row of marks changes at the two edges of each mark it
// crosses, a mark or two a cell (a dot shifted down from the row of cells above). Where the
// design is not known, the lists' whole room.
inline std::uint64_t Group4ThreadBytes(const ArtworkHeader& header, std::int64_t width) {
    const std::uint64_t room = Group4ThreadBytes(static_cast<std::int32_t>(width));
    if (header.Pitch <= 0 || header.DotWidth <= 0) return room;
    const auto cells = static_cast<std::uint64_t>((width + header.Pitch - 1) / header.Pitch);
    return std::min(room, 8 * (4 * (cells + 2) + 8));
}

}  // namespace latentra
