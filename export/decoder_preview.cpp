// The decoder preview: the export's rendering with the file writer replaced by reveal sinks, and
// by the print assessment when print conditions are given.
#include "export/decoder_preview.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/reveal_sink.h"

namespace latentra {

namespace {

// Hands every band to the film of each axis, and to the print's assessment through each, and
// reports progress as the export does.
class PreviewSink final : public BandSink {
public:
    PreviewSink(std::vector<BandSink*> sinks, std::int32_t cellRows, const ProgressCallback& progress)
        : sinks_(std::move(sinks)), cellRows_(cellRows), progress_(progress) {}

    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        for (BandSink* sink : sinks_) sink->consumeBand(row, strip);
        if (progress_) progress_(ExportProgress(row, cellRows_));
    }

private:
    std::vector<BandSink*> sinks_;
    std::int32_t cellRows_;
    const ProgressCallback& progress_;
};

// The print's assessment of one film, fed in order as the bands arrive.
struct PrintedFilm {
    PrintedFilm(const CellGrid& g, const AssessmentSettings& settings)
        : assessor(g.OutputWidth, g.OutputHeight, settings), sink(assessor, g.OutputWidth, g.OutputHeight, g.Pitch) {}
    PrintedFilm(const PrintedFilm&) = delete;  // the sink holds the assessor
    PrintedFilm& operator=(const PrintedFilm&) = delete;
    Assessment finish() {
        sink.finish();
        return assessor.finish();
    }
    PrintAssessor assessor;
    AssessmentSink sink;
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
    // Each picture as printed, through its own film; the settings are checked before the rendering.
    AssessmentSettings settings;
    std::optional<PrintedFilm> printed;
    if (print != nullptr) {
        settings.Film = film;
        settings.Model = print->Model;
        settings.Dpi = static_cast<double>(job.Dpi) / 10000;
        settings.ViewingDistanceCm = print->ViewingDistanceCm;
        settings.KeepPictures = true;
        printed.emplace(g, settings);
    }
    std::optional<RevealSink> rows;
    std::optional<PrintedFilm> printed2;
    if (job.Mode == ExportMode::DotMode) {
        film.Axis = FilmAxis::Y;
        film.Phase.reset();
        film.Phase = FindFilmPhase(job, pictures, film);
        rows.emplace(g.OutputWidth, g.OutputHeight, film);
        if (print != nullptr) {
            settings.Film = film;
            settings.KeepPictures = false;
            printed2.emplace(g, settings);
        }
    }

    std::vector<BandSink*> sinks{&lines};
    if (rows) sinks.push_back(&*rows);
    if (printed) sinks.push_back(&printed->sink);
    if (printed2) sinks.push_back(&printed2->sink);
    PreviewSink sink(std::move(sinks), g.Rows, progress);
    pictures.render(job, sink);

    DecoderPreview preview;
    preview.Picture1 = ToImage(lines.finish());
    if (rows) preview.Picture2 = ToImage(rows->finish());
    if (printed) preview.Printed = printed->finish();
    if (printed2) preview.Printed2 = printed2->finish();
    if (progress) {
        progress(100);
        progress(0);
    }
    return preview;
}

}  // namespace latentra
