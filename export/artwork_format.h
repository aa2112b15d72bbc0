// The table of the artwork's output forms: the plain TIFF (the default), compressed TIFFs and
// the PDF. Each form checks its own limits and creates its writer; anything that renders bands
// (the artwork, the decoder film, a chart) writes any form through WriteArtworkFile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bandsave/output_stream.h"
#include "engine/band_pieces.h"
#include "engine/cell_grid.h"
#include "export/artwork_writer.h"

namespace latentra {

enum class Compression { None, Group4, PackBits, Deflate };

enum class Container { Tiff, Pdf };

struct ArtworkFormat {
    std::string_view Name;    // as the user sees it: "TIFF, CCITT Group 4"
    std::string_view Suffix;  // ".tif", ".pdf"
    Container Kind;
    Compression Coding;
    bool InOrder;             // writes every byte in order, never seeking back: can go to a pipe
    // Throws Error with the user's message when this form cannot hold the artwork.
    void (*CheckLimits)(const ArtworkHeader& header);
    std::unique_ptr<ArtworkWriter> (*Create)(bandsave::OutputStream& stream, const ArtworkHeader& header);
};

// Every form; the first is the plain TIFF.
std::span<const ArtworkFormat> ArtworkFormats();
const ArtworkFormat& PlainTiffFormat();
const ArtworkFormat& FindArtworkFormat(Container kind, Compression coding);  // throws Error if none

// "none", "g4", "packbits", "deflate"; nothing for any other text.
std::optional<Compression> ParseCompression(std::string_view text);

// The form for a file name: ".pdf" (any case) makes a PDF (Flate unless `coding` is g4), any
// other name a TIFF (the plain one unless `coding` says otherwise). Throws Error for a coding
// the PDF does not take.
const ArtworkFormat& ArtworkFormatFor(const std::filesystem::path& output, std::optional<Compression> coding);
// The form of container `kind` with `coding` (deflate for a PDF, none for a TIFF when not given);
// `output` names the file in the message for a coding the PDF does not take.
const ArtworkFormat& ArtworkFormatOf(Container kind, std::optional<Compression> coding,
                                     const std::filesystem::path& output);
// What a file name's extension says: .pdf a PDF, .tif or .tiff a TIFF (any case); nothing else.
std::optional<Container> ContainerNamed(const std::filesystem::path& output);

// The file's progress as WriteArtworkFile reports it: 0 once the file is begun, 100 and then 0
// once it is in place; positions between come from the caller's own `afterBand`.
using BandProgress = std::function<void(int position)>;

// A source of the rows of cells of `Grid`: whole bands through Bands; where a band does not fit
// the memory kept for one (BandsFit), pieces through Pieces, when given.
struct ArtworkSource {
    CellGrid Grid;
    std::function<void(BandSink& sink)> Bands;
    // sinkBytes: what the writer keeps meanwhile (its keptBytes), which the drawing ahead of it
    // shares its memory with, as RenderBands takes it from a band sink.
    std::function<void(PieceSink& sink, const PiecePlan& plan, std::size_t sinkBytes)> Pieces;
    // Called after each band is written (progress, a second sink); pieces report progress
    // through WriteArtworkFile's own `progress`.
    std::function<void(std::int32_t row, const BandStrip& strip)> AfterBand;
    // Not empty: AfterBand feeds a second sink that must see whole bands, named so here for
    // the message when they cannot be held ("--reveal").
    std::string NeedsBands;
};

// The most memory one row of cells may take (WholeBandMemory) where whole bands must be drawn
// although they do not fit: a form that takes no column pieces, a stream, a second sink.
inline constexpr std::uint64_t kMostBandMemory = std::uint64_t{512} << 20;

// Whether the source is written in pieces (else in whole bands); throws Error with the user's
// message where neither can be done within kMostBandMemory. `toStream`: written in order, to a
// stream that cannot seek.
bool WritesInPieces(const ArtworkFormat& format, const CellGrid& grid, bool toStream, bool hasPieces,
                    const std::string& needsBands);

// The pieces a source written in pieces gives this form: PlanPieces, the column pieces no wider
// than kMostTileWidth but for the plain TIFF, which alone takes rows of more than kStripBytes
// whole (and Group 4 none of more than kMostGroup4Cells cells): those come in column pieces too.
PiecePlan FormPieces(const ArtworkFormat& format, const CellGrid& grid);

// As below, for a source of bands and, where those are too large, pieces.
void WriteArtworkFile(const ArtworkFormat& format, const ArtworkHeader& header, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs, bandsave::OutputStream* stream,
                      const ArtworkSource& source, const BandProgress& progress);

// Writes a file of this form: the form's limits are checked, `render` runs its bands into the
// writer (and through `afterBand`, called after each band is written, for progress or a second
// sink), a temporary file beside the target takes the bytes and replaces the target only once
// complete. On any error nothing is left behind and an existing target is untouched.
// `inputs` are the files the source reads, which the output must not be. With `stream`, the
// bytes go there, in the order written, instead of to `output` (a form that must seek back, as
// libtiff's TIFF does, is refused before anything is written).
void WriteArtworkFile(const ArtworkFormat& format, const ArtworkHeader& header, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs, bandsave::OutputStream* stream,
                      const std::function<void(BandSink& sink)>& render,
                      const std::function<void(std::int32_t row, const BandStrip& strip)>& afterBand,
                      const BandProgress& progress);

// The maker's texts every TIFF and PDF carries.
std::string_view MakerSoftware();
std::string_view MakerArtist();
// "YYYY:MM:DD HH:MM:SS" in local time, as TIFF's DateTime wants it.
std::string TiffDateTime();

}  // namespace latentra
