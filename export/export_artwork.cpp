// The export pipeline: checks, then the artwork's rows as the raster generator produces them,
// one row of cells at a time, into the writer of the job's output form.
#include "export/export_artwork.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/dot_tile.h"
#include "engine/error.h"
#include "engine/nearest.h"
#include "engine/sample_grid.h"
#include "pictures/picture_format.h"

namespace latentra {

namespace {

// From this many cells on, the pictures are decoded ahead on threads of their own.
constexpr std::int64_t kBackgroundCells = std::int64_t{1} << 22;

}  // namespace

// The error_code overload is used so that a failed look at the file system does not throw; the
// error itself is dropped.
bool ExportMarkerPresent() {
    std::error_code ignored;
    return std::filesystem::exists(kExportMarkerFile, ignored);
}

// Band rows fill the range from 10 upwards, leaving what lies below to the steps before rendering.
// Row 0 of 10 gives 10 and row 9 gives 81 + 10 = 91; with many rows the last one can round to 100.
// `rows` must not be 0, which CheckGridLimits ensures. The row becomes a Real before the
// multiplication, so row * 90 cannot overflow 32 bits.
int ExportProgress(std::int32_t row, std::int32_t rows) {
    return static_cast<int>(nearest(static_cast<Real>(row) * 90 / rows) + 10);
}

void CheckGridLimits(const CellGrid& g) {
    if (g.Pitch < 1) throw Error("The line width must give cells of at least 1 pixel");
    if (g.Columns < 1 || g.Rows < 1) {
        throw Error("The artwork has no cells: enlarge the print size or reduce the line width");
    }
    // Multiplied in 64 bits, since the product of two 32-bit values may not fit in 32.
    const std::int64_t width = std::int64_t{g.Columns} * g.Pitch;
    const std::int64_t height = std::int64_t{g.Rows} * g.Pitch;
    // The stored output size must also be exactly whole cells: 3 columns at a pitch of 10 need an
    // OutputWidth of 30.
    if (width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max() || width != g.OutputWidth ||
        height != g.OutputHeight) {
        throw Error("The artwork is too large: at most 2147483647 pixels a side");
    }
}

// The value is dots per inch times 10 000, so 300 dpi arrives as 3000000 and the upper bound is
// the largest unsigned 32-bit number.
void CheckResolution(std::int64_t dpi) {
    if (dpi < 1 || dpi > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        throw Error("The resolution must lie between 0.0001 and 429496.7295 dpi");
    }
}

// A format set in the job wins over the one chosen from the output path. The result is a
// reference, so a format set by the caller must outlive its use.
const ArtworkFormat& FormatOf(const ExportJob& job) {
    return job.Format != nullptr ? *job.Format : ArtworkFormatFor(job.Output, std::nullopt);
}

namespace {

ArtworkHeader HeaderOf(const ExportJob& job) {
    return ArtworkHeader{job.Grid.OutputWidth, job.Grid.OutputHeight, job.Dpi, job.Output.string(), job.Grid.Pitch,
                        job.DotWidth};
}

// The second sink sees whole bands only.
std::string ExtraSinkName(const ExportJob& job) {
    // The option's name is returned even when no sink is set; an empty result means that neither
    // is present.
    if (!job.ExtraSinkOption.empty()) return job.ExtraSinkOption;
    return job.ExtraSink != nullptr ? "a second view of the artwork" : "";
}

}  // namespace

void CheckExportLimits(const ExportJob& job) {
    CheckJobLimits(job);
    FormatOf(job).CheckLimits(HeaderOf(job));
    // The returned choice is not used here: the call matters only for what it may refuse.
    WritesInPieces(FormatOf(job), job.Grid, job.Stream != nullptr, true, ExtraSinkName(job));
}

// The part of the checks that does not depend on an output form, so the preview, which writes no
// file, can call it alone. A text counts in place of a picture's path, and picture 2 is demanded
// in dot mode only.
void CheckJobLimits(const ExportJob& job) {
    CheckGridLimits(job.Grid);
    if (job.ShiftRange < 0 || job.ShiftRange > 255) {
        throw Error("The shift range must lie between 0 and 255 pixels");
    }
    if (job.DotWidth < 1) throw Error("The dot width must be at least 1 pixel");
    // As the dot tile's own limit, so the window refuses what the command line refuses.
    if (job.DotWidth > kLargestDotTile) {
        throw Error("The dot width is too large: at most " + std::to_string(kLargestDotTile) + " pixels");
    }
    CheckResolution(job.Dpi);
    if (job.Picture1.empty() && job.Text1.empty()) throw Error("Picture 1 is required");
    if (job.Mode == ExportMode::DotMode && job.Picture2.empty() && job.Text2.empty()) {
        throw Error("Picture 2 is required in dot mode");
    }
}

// Holds the samples of whole pictures in memory, where JobPictures reads rows during each
// rendering. Picture2 stays empty outside dot mode, and RenderSamples passes that on as null.
JobSamples SampleJobPictures(const ExportJob& job) {
    const CellGrid& g = job.Grid;
    const RasterHint hint{g.Columns, g.Rows, job.Fit};
    JobSamples samples;
    samples.Picture1 = SamplePicture(*OpenPictureSource({job.Picture1, job.Text1, job.Font}, hint), g.Columns,
                                     g.Rows, job.Fit);
    if (job.Mode == ExportMode::DotMode) {
        samples.Picture2 = SamplePicture(*OpenPictureSource({job.Picture2, job.Text2, job.Font}, hint), g.Columns,
                                         g.Rows, job.Fit);
    }
    return samples;
}

// The inputs only point into `samples`, which must stay alive and unchanged until RenderBands
// returns.
void RenderSamples(const ExportJob& job, const JobSamples& samples, BandSink& sink) {
    RenderInputs inputs;
    inputs.Grid = job.Grid;
    inputs.DotWidth = job.DotWidth;
    inputs.ShiftRange = job.ShiftRange;
    inputs.Mode = job.Mode;
    inputs.Picture1 = &samples.Picture1;
    inputs.Picture2 = samples.Picture2 ? &*samples.Picture2 : nullptr;
    RenderBands(inputs, sink);
}

// Opens the sources once for several renderings: a dot-mode preview calls render three times,
// twice to find a film phase and once for the view.
JobPictures::JobPictures(const ExportJob& job) {
    const RasterHint hint{job.Grid.Columns, job.Grid.Rows, job.Fit};
    picture1_ = OpenPictureSource({job.Picture1, job.Text1, job.Font}, hint);
    if (job.Mode == ExportMode::DotMode) picture2_ = OpenPictureSource({job.Picture2, job.Text2, job.Font}, hint);
}

JobPictures::~JobPictures() = default;

void JobPictures::render(const ExportJob& job, BandSink& sink, RenderChoice choice) {
    const CellGrid& g = job.Grid;
    // Large grids have their pictures decoded a chunk ahead on threads of their own, while the
    // generator works on the chunk before; small ones are read ahead on this thread.
    const bool background = std::int64_t{g.Columns} * g.Rows >= kBackgroundCells;
    // Made anew for each call, over sources that stay open. The readers below refer to these
    // objects, so they are declared later and destroyed first.
    PictureRows picture1(*picture1_, g.Columns, g.Rows, job.Fit);
    std::optional<PictureRows> picture2;
    if (job.Mode == ExportMode::DotMode) picture2.emplace(*picture2_, g.Columns, g.Rows, job.Fit);
    std::optional<ReadAheadRows> ahead1, ahead2;
    std::optional<BackgroundRows> background1, background2;
    // A grid of 2048 x 2048 cells is exactly the threshold and takes the background reader. The
    // casts give both branches one pointer type, and the optionals keep the chosen reader alive
    // until the rendering ends.
    SampleRows* rows1 = background ? static_cast<SampleRows*>(&background1.emplace(picture1))
                                   : static_cast<SampleRows*>(&ahead1.emplace(picture1));
    SampleRows* rows2 = nullptr;
    if (picture2) {
        rows2 = background ? static_cast<SampleRows*>(&background2.emplace(*picture2))
                           : static_cast<SampleRows*>(&ahead2.emplace(*picture2));
    }
    RenderInputs inputs;
    inputs.Grid = g;
    inputs.DotWidth = job.DotWidth;
    inputs.ShiftRange = job.ShiftRange;
    inputs.Mode = job.Mode;
    inputs.Rows1 = rows1;
    inputs.Rows2 = rows2;
    RenderBands(inputs, sink, choice);
}

// The counterpart of render for output written in pieces. It uses neither ReadAheadRows nor
// BackgroundRows, and hands `sinkBytes` on to the generator with the other inputs.
void JobPictures::renderPieces(const ExportJob& job, PieceSink& sink, const PiecePlan& plan, std::size_t sinkBytes) {
    const CellGrid& g = job.Grid;
    // Each piece reads its part of every row once, straight from the pictures.
    PictureRows picture1(*picture1_, g.Columns, g.Rows, job.Fit);
    std::optional<PictureRows> picture2;
    if (job.Mode == ExportMode::DotMode) picture2.emplace(*picture2_, g.Columns, g.Rows, job.Fit);
    RenderInputs inputs;
    inputs.Grid = g;
    inputs.DotWidth = job.DotWidth;
    inputs.ShiftRange = job.ShiftRange;
    inputs.Mode = job.Mode;
    inputs.Rows1 = &picture1;
    inputs.Rows2 = picture2 ? &*picture2 : nullptr;
    inputs.SinkBytes = sinkBytes;
    RenderPieces(inputs, plan, sink);
}

// Opens the pictures for this one rendering and closes them after it; limits are not checked here,
// so the caller does that first.
void RenderJob(const ExportJob& job, BandSink& sink) { JobPictures(job).render(job, sink); }

void ExportArtwork(const ExportJob& job, const ProgressCallback& progress) {
    CheckExportLimits(job);
    const std::int32_t rows = job.Grid.Rows;
    // The pictures are opened (and their headers checked) before the output exists, and read
    // while the artwork is written: the output must be neither of them.
    JobPictures pictures(job);
    ArtworkSource source;
    source.Grid = job.Grid;
    // These callbacks capture locals by reference, so they may run only while WriteArtworkFile is
    // running.
    source.Bands = [&](BandSink& sink) { pictures.render(job, sink); };
    source.Pieces = [&](PieceSink& sink, const PiecePlan& plan, std::size_t sinkBytes) {
        pictures.renderPieces(job, sink, plan, sinkBytes);
    };
    source.AfterBand = [&](std::int32_t row, const BandStrip& strip) {
        // The second sink gets the same strip before progress is reported, so a reported row has
        // already reached it.
        if (job.ExtraSink != nullptr) job.ExtraSink->consumeBand(row, strip);
        if (progress) progress(ExportProgress(row, rows));
    };
    source.NeedsBands = ExtraSinkName(job);
    WriteArtworkFile(FormatOf(job), HeaderOf(job), job.Output, {job.Picture1, job.Picture2}, job.Stream, source,
                     progress);
}

}  // namespace latentra
