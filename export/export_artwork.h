// The export pipeline: from design values and picture paths to a complete 1-bit TIFF file,
// written band by band so the artwork is never held whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bandsave/output_stream.h"
#include "engine/band_pieces.h"
#include "engine/band_renderer.h"
#include "engine/cell_grid.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"
#include "export/artwork_format.h"

namespace latentra {

// The texts of the window's fields (or the command line's options) that name the file.
struct ExportNameFields {
    std::string Width;       // print width in cm, as typed
    std::string Height;      // print height in cm, as typed
    std::string Dpi;         // resolution, as typed
    std::string DotWidth;
    std::string LineWidth;
    std::string ShiftRange;
    std::string Coverage;    // the coverage percentage as shown
    char DecimalSeparator = '.';
};

// "160x110mm1200dpi-3-12-3-Z-4.tif" for the defaults: width and height in millimetres
// (half to even), the other texts unchanged. Throws ConversionError for a size that is not a number.
std::string DefaultExportName(const ExportNameFields& fields);

// A size in centimetres, as typed, as the whole millimetres a file name shows (half to even):
// 15.25 gives 152, 15.75 gives 158. Throws ConversionError for a text that is not a number.
std::string NameMillimetres(const std::string& centimetres, char separator);

struct ExportJob {
    CellGrid Grid;                            // derived afresh for this export
    std::int32_t DotWidth = 0;
    std::int64_t Dpi = 0;                     // dots per inch x 10 000
    std::int32_t ShiftRange = 0;
    ExportMode Mode = ExportMode::LineMode;
    std::filesystem::path Picture1;           // always, unless Text1 is given
    std::filesystem::path Picture2;           // DotMode only, unless Text2 is given
    std::string Text1;                        // typed text hidden instead of Picture1 when not empty
    std::string Text2;                        // the same for Picture2
    std::string Font;                         // fontconfig name for the texts; empty: a bold sans
    PictureFit Fit = PictureFit::Stretch;     // how the pictures are laid over the grid
    std::filesystem::path Output;
    bandsave::OutputStream* Stream = nullptr; // optional: written here, in order, instead of Output
    BandSink* ExtraSink = nullptr;            // optional: sees every band as it is written
    std::string ExtraSinkOption;              // the option that asks for ExtraSink, for messages ("--reveal")
    const ArtworkFormat* Format = nullptr;    // null: as ArtworkFormatFor(Output, nothing) chooses
};

// The job's form: its own, or the one its output's name calls for.
const ArtworkFormat& FormatOf(const ExportJob& job);

// While a file of this name exists in the current folder, the window's export does nothing.
inline constexpr const char* kExportMarkerFile = "d:\\fwst.txt";
bool ExportMarkerPresent();

// Progress positions: 0 after the header, round(r x 90 / Rows) + 10 after row of cells r,
// then 100 and 0 at the end.
using ProgressCallback = std::function<void(int position)>;

// The position after row of cells `row` of `rows`: round(row x 90 / rows) + 10, half to even.
int ExportProgress(std::int32_t row, std::int32_t rows);

// The limits of any artwork of this grid: at least one cell and 32-bit sides; throws Error with
// the user's message. Each output form checks its own limits besides (ArtworkFormat).
void CheckGridLimits(const CellGrid& grid);

// A resolution whose x 10 000 form fits the TIFF's 32-bit numerator.
void CheckResolution(std::int64_t dpi);

// Every limit of the file format and the generator, checked before any file is created; throws
// Error with the user's message.
void CheckExportLimits(const ExportJob& job);

// The generator's limits alone, for what renders the job without writing a file (the decoder
// preview, the chart's patches).
void CheckJobLimits(const ExportJob& job);

// The job's pictures opened from their files, their headers read and checked but no pixels
// yet: each render reads their rows from the top as the generator reaches them, so the samples
// are never held whole (memory bounded by the band, not the grid).
class JobPictures {
public:
    explicit JobPictures(const ExportJob& job);  // throws Error naming the file
    ~JobPictures();
    JobPictures(const JobPictures&) = delete;
    JobPictures& operator=(const JobPictures&) = delete;

    // Runs the raster generator over the job's grid into `sink`, reading the pictures afresh.
    void render(const ExportJob& job, BandSink& sink, RenderChoice choice = {});
    // The same in pieces (band_pieces.h), for rows of cells too large to hold; sinkBytes is what
    // the sink keeps meanwhile (RenderInputs::SinkBytes).
    void renderPieces(const ExportJob& job, PieceSink& sink, const PiecePlan& plan, std::size_t sinkBytes = 0);

private:
    std::unique_ptr<Picture> picture1_;
    std::unique_ptr<Picture> picture2_;  // dot mode only
};

// The job's pictures sampled onto its grid whole; picture 2 in dot mode only. For small grids
// rendered many times over (the chart's patches).
struct JobSamples {
    SampleGrid Picture1;
    std::optional<SampleGrid> Picture2;
};

// Reads the job's pictures afresh from their files, in their current state, and samples them.
JobSamples SampleJobPictures(const ExportJob& job);

// Runs the raster generator over the job's grid with these samples into `sink`.
void RenderSamples(const ExportJob& job, const JobSamples& samples, BandSink& sink);

// Opens the job's pictures and renders them into `sink`, streaming as JobPictures does.
void RenderJob(const ExportJob& job, BandSink& sink);

// Checks every limit before any file is created, writes the artwork in the job's form (the
// plain form through libbandsave.so) to a temporary file beside the target and renames it over
// the target only when complete; rows of cells too large to hold are drawn in pieces (the plain
// TIFF to a file takes any width, the other forms rows of up to a few MiB). On any
// error the temporary file is removed, an existing target is left untouched, and an Error
// carrying the user's message is thrown.
void ExportArtwork(const ExportJob& job, const ProgressCallback& progress);

}  // namespace latentra
