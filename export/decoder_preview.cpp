// The decoder preview: the export's rendering with the file writer replaced by reveal sinks, and
// by the print assessment when print conditions are given.
#include "export/decoder_preview.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/reveal_sink.h"

namespace latentra {

namespace {

// One sink fed on a thread of its own, a band at a time, while the caller's thread feeds the
// others the same band: the caller waits for it before the band's strip goes back.
class SideSink {
public:
    explicit SideSink(BandSink& sink) : sink_(sink), thread_([this] { run(); }) {
        pthread_setname_np(thread_.native_handle(), kPreviewSideThreadName);
    }
    ~SideSink() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SideSink(const SideSink&) = delete;
    SideSink& operator=(const SideSink&) = delete;

    void start(std::int32_t row, const BandStrip& strip) {
        {
            const std::lock_guard lock(mutex_);
            row_ = row;
            strip_ = &strip;
        }
        changed_.notify_all();
    }
    // Until the band is taken; what the sink threw is thrown here, once.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return strip_ == nullptr; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || strip_ != nullptr; });
            if (stop_) return;
            lock.unlock();
            std::exception_ptr error;
            try {
                sink_.consumeBand(row_, *strip_);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !error_) error_ = error;
            strip_ = nullptr;
            changed_.notify_all();
        }
    }

    BandSink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int32_t row_ = 0;
    const BandStrip* strip_ = nullptr;  // the band the thread is to take, until it is done
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

// Hands every band to the film of each axis, and to the print's assessment through each, and
// reports progress as the export does. `side`, where given, is fed on a thread of its own:
// the assessment through the second film costs as much again as everything else.
class PreviewSink final : public BandSink {
public:
    PreviewSink(std::vector<BandSink*> sinks, BandSink* side, std::int32_t cellRows, const ProgressCallback& progress)
        : sinks_(std::move(sinks)), cellRows_(cellRows), progress_(progress) {
        if (side == nullptr) return;
        if (std::thread::hardware_concurrency() > 1) {
            side_.emplace(*side);
        } else {
            sinks_.push_back(side);
        }
    }

    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        if (side_) side_->start(row, strip);
        try {
            for (BandSink* sink : sinks_) sink->consumeBand(row, strip);
        } catch (...) {
            // The strip must outlive the other thread's use of it.
            try {
                if (side_) side_->wait();
            } catch (...) {
            }
            throw;
        }
        if (side_) side_->wait();
        if (progress_) progress_(ExportProgress(row, cellRows_));
    }

private:
    std::vector<BandSink*> sinks_;
    std::optional<SideSink> side_;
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
            // The print without the film is the same for both: its hiding is worked out once.
            settings.Film = film;
            settings.KeepPictures = false;
            settings.ContrastOnly = true;
            printed2.emplace(g, settings);
        }
    }

    std::vector<BandSink*> sinks{&lines};
    if (rows) sinks.push_back(&*rows);
    if (printed) sinks.push_back(&printed->sink);
    {
        PreviewSink sink(std::move(sinks), printed2 ? &printed2->sink : nullptr, g.Rows, progress);
        pictures.render(job, sink);
    }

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
