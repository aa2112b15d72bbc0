// The decoder preview: the export's rendering with the file writer replaced by reveal sinks, and
// by the print assessment when print conditions are given.
#include "export/decoder_preview.h"

#include <optional>
#include <utility>

#include "engine/reveal_sink.h"

namespace latentra {

namespace {

// Hands every band to the film of each axis and reports progress as the export does.
class PreviewSink final : public BandSink {
public:
    PreviewSink(RevealSink& lines, RevealSink* rows, AssessmentSink* printed, std::int32_t cellRows,
                const ProgressCallback& progress)
        : lines_(lines), rows_(rows), printed_(printed), cellRows_(cellRows), progress_(progress) {}

    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        lines_.consumeBand(row, strip);
        if (rows_ != nullptr) rows_->consumeBand(row, strip);
        if (printed_ != nullptr) printed_->consumeBand(row, strip);
        if (progress_) progress_(ExportProgress(row, cellRows_));
    }

private:
    RevealSink& lines_;
    RevealSink* rows_;
    AssessmentSink* printed_;
    std::int32_t cellRows_;
    const ProgressCallback& progress_;
};

RevealImage ToImage(RevealView view) {
    RevealImage image;
    image.Columns = view.Columns;
    image.Rows = view.Rows;
    image.Grey = std::move(view.Grey);
    image.Contrast = view.Contrast;
    image.Phase = view.Phase;
    return image;
}

}  // namespace

std::int32_t FindFilmPhase(const ExportJob& job, JobPictures& pictures, const FilmSettings& film) {
    PhaseFinder finder(job.Grid.OutputWidth, job.Grid.OutputHeight, film);
    pictures.render(job, finder);
    return finder.bestPhase();
}

std::int32_t FindFilmPhase(const ExportJob& job, const JobSamples& samples, const FilmSettings& film) {
    PhaseFinder finder(job.Grid.OutputWidth, job.Grid.OutputHeight, film);
    RenderSamples(job, samples, finder);
    return finder.bestPhase();
}

DecoderPreview RenderDecoderPreview(const ExportJob& job, const ProgressCallback& progress,
                                    const PrintConditions* print) {
    CheckJobLimits(job);
    // The view holds a byte a cell: the same limit as the reveal's.
    CheckRevealSize(job.Grid.OutputWidth, job.Grid.OutputHeight, job.Grid.Pitch);
    const CellGrid& g = job.Grid;
    if (progress) progress(0);
    JobPictures pictures(job);

    FilmSettings film;
    film.Pitch = g.Pitch;
    film.Opaque = DefaultOpaqueWidth(g.Pitch);
    film.Axis = FilmAxis::X;
    film.Phase = FindFilmPhase(job, pictures, film);
    RevealSink lines(g.OutputWidth, g.OutputHeight, film);
    // Picture 1 as printed, through the same film; its settings are checked before the rendering.
    std::optional<PrintAssessor> assessor;
    std::optional<AssessmentSink> printed;
    if (print != nullptr) {
        AssessmentSettings settings;
        settings.Film = film;
        settings.Model = print->Model;
        settings.Dpi = static_cast<double>(job.Dpi) / 10000;
        settings.ViewingDistanceCm = print->ViewingDistanceCm;
        settings.KeepPictures = true;
        assessor.emplace(g.OutputWidth, g.OutputHeight, settings);
        printed.emplace(*assessor, g.OutputWidth, g.OutputHeight, g.Pitch);
    }
    std::optional<RevealSink> rows;
    if (job.Mode == ExportMode::DotMode) {
        film.Axis = FilmAxis::Y;
        film.Phase.reset();
        film.Phase = FindFilmPhase(job, pictures, film);
        rows.emplace(g.OutputWidth, g.OutputHeight, film);
    }

    PreviewSink sink(lines, rows ? &*rows : nullptr, printed ? &*printed : nullptr, g.Rows, progress);
    pictures.render(job, sink);

    DecoderPreview preview;
    preview.Picture1 = ToImage(lines.finish());
    if (rows) preview.Picture2 = ToImage(rows->finish());
    if (printed) {
        printed->finish();
        preview.Printed = assessor->finish();
    }
    if (progress) {
        progress(100);
        progress(0);
    }
    return preview;
}

}  // namespace latentra
