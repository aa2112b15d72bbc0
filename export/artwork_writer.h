// The writers of the artwork's output forms, all behind the band sink: the plain TIFF, the
// compressed TIFFs and the PDF, each writing through an output stream it does not own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bandsave/output_stream.h"
#include "engine/band_pieces.h"
#include "engine/band_renderer.h"

namespace latentra {

// What every form needs to know before the first band: the artwork's size and resolution.
struct ArtworkHeader {
    std::int32_t Width = 0;   // pixels
    std::int32_t Height = 0;  // pixels
    std::int64_t Dpi = 0;     // dots per inch x 10 000
    std::string Name;         // the target file, for messages
    // Where the rows are marks in cells: a cell's side and a mark's width in pixels; 0: not known.
    std::int32_t Pitch = 0;
    std::int32_t DotWidth = 0;
    // Where the rows come as column pieces (WriteArtworkFile sets it from the plan): their width
    // in pixels, a multiple of 64, the last one ending at the right edge; 0: whole rows.
    std::int64_t PieceWidth = 0;
};

// A band sink that writes one output form. Bands come as the sink's contract says (one thread,
// top to bottom, no gaps, any height); finish() completes the file's content after the last
// band and throws unless exactly Height rows arrived. Errors throw Error with the user's message.
//
// Rows of cells too large to hold come as pieces instead (band_pieces.h), all of one run alike:
// every writer takes pieces of whole rows in file order, which it writes as the bands of that
// many rows; only a writer whose takesColumnPieces() is true takes column pieces, each running
// down the whole artwork before the next.
class ArtworkWriter : public BandSink, public PieceSink {
public:
    virtual void finish() = 0;
    virtual bool takesColumnPieces() const { return false; }
    void consumePiece(const BandPiece& piece) override;
    // The strips the writer keeps being coded, whether bands or pieces come.
    std::size_t keptBytes() const override { return 0; }
};

}  // namespace latentra
