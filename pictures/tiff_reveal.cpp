// Feeds a bilevel TIFF file, a row of cells at a time, into the reveal sink.
#include "pictures/tiff_reveal.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/band_strip.h"
#include "engine/error.h"
#include "pictures/bilevel_rows.h"
#include "pictures/tiff_input.h"

namespace latentra {

namespace {

// What the threads measuring bands may hold in all: their strips in flight, their counts per
// pixel column and their row of the view. An A4 at 9600 dpi still gets all twelve; a file a
// million pixels wide at line width 2 gets two, which keeps its reveal within 48 MB in all
// beside libtiff's 16 MB Group 4 decoder (41 MB, where four took 48 to 58 MB and ran 1.24 x faster).
constexpr std::uint64_t kWorkerBudget = std::uint64_t{8} << 20;

// Bands read on the caller's thread and measured on worker threads, a few strips in flight, so
// reading the file and measuring its bands overlap and memory stays a few strips.
class BandPipeline {
public:
    BandPipeline(RevealSink& sink, unsigned threads, std::int32_t width, std::int32_t pitch) : sink_(sink) {
        for (unsigned i = 0; i < 2 * threads; ++i) {
            strips_.emplace_back(width, pitch);
            free_.push_back(i);
        }
        for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<RevealSink::Worker>(sink));
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(*workers_[i]); });
    }
    ~BandPipeline() { stop(); }
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // A strip no worker is using, for the next band.
    BandStrip& nextStrip() {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [this] { return !free_.empty(); });
        current_ = free_.back();
        free_.pop_back();
        return strips_[current_];
    }
    void submit(std::int32_t row) {
        {
            const std::lock_guard lock(mutex_);
            ready_.emplace_back(row, current_);
        }
        submitted_.notify_one();
    }
    // Waits for every band, then adds the workers' totals to the sink or throws a worker's error.
    void finish() {
        stop();
        if (error_) std::rethrow_exception(error_);
        for (const auto& worker : workers_) sink_.merge(*worker);
    }

private:
    void run(RevealSink::Worker& worker) {
        for (;;) {
            std::pair<std::int32_t, unsigned> band;
            {
                std::unique_lock lock(mutex_);
                submitted_.wait(lock, [this] { return !ready_.empty() || closing_; });
                if (ready_.empty()) return;
                band = ready_.front();
                ready_.pop_front();
            }
            try {
                if (!failed_) worker.consumeBand(band.first, strips_[band.second]);
            } catch (...) {
                {
                    const std::lock_guard lock(mutex_);
                    if (!error_) error_ = std::current_exception();
                    failed_ = true;
                }
                sink_.cancel();
            }
            {
                const std::lock_guard lock(mutex_);
                free_.push_back(band.second);
            }
            returned_.notify_one();
        }
    }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        submitted_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

    RevealSink& sink_;
    std::vector<BandStrip> strips_;
    std::vector<std::unique_ptr<RevealSink::Worker>> workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable returned_;
    std::vector<unsigned> free_;
    std::deque<std::pair<std::int32_t, unsigned>> ready_;
    unsigned current_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

// Worker threads for measuring bands: enough to keep up with reading, never more than the machine
// has, and few enough that what they hold (two strips, two counts a pixel column, a row of the
// view each) stays within the budget.
unsigned MeasuringThreads(std::uint32_t width, std::int32_t pitch) {
    const std::uint64_t stripBytes = (std::uint64_t{width} + 7) / 8 * static_cast<std::uint64_t>(pitch);
    const std::uint64_t perWorker = 2 * stripBytes + 2 * std::uint64_t{width} + std::uint64_t{width} / static_cast<std::uint64_t>(pitch);
    const auto byMemory = static_cast<unsigned>(std::max<std::uint64_t>(1, kWorkerBudget / perWorker));
    return std::clamp(std::thread::hardware_concurrency(), 1U, std::min(12U, byMemory));
}

// Uncompressed strips can be read at any row, so each thread opens the file for itself and reads
// and measures whole bands: copying the rows out of the file is shared out as well.
void RevealApart(const TiffRows& rows, std::uint32_t width, std::uint32_t height, bool inkIsZero, RevealSink& sink,
                 std::int32_t pitch, unsigned threads) {
    std::vector<std::unique_ptr<RevealSink::Worker>> workers;
    for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<RevealSink::Worker>(sink));
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr error;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            try {
                BandStrip strip(static_cast<std::int32_t>(width), pitch);
                for (std::int32_t r = next++; r < sink.rows() && !failed; r = next++) {
                    const std::uint32_t top = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(pitch);
                    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(pitch), height - top);
                    for (std::uint32_t k = 0; k < count; ++k) {
                        std::uint8_t* row = strip.row(static_cast<std::int32_t>(k)).data();
                        rows.readDirect(top + k, row);
                        ToInk(row, width, inkIsZero);
                    }
                    workers[i]->consumeBand(r, strip);
                }
            } catch (...) {
                {
                    const std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed = true;
                }
                sink.cancel();
            }
        });
    }
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    for (const auto& worker : workers) sink.merge(*worker);
}

}  // namespace

namespace {

RevealView Reveal(const std::filesystem::path& file, const FilmSettings& film, RevealRowSink* rowSink) {
    CheckFilmSettings(film);
    TiffInput input(file, "Cannot read ");
    const std::uint32_t width = input.width();
    const std::uint32_t height = input.height();
    const bool inkIsZero = CheckBilevel(input, file);
    try {
        CheckRevealSize(width, height, film.Pitch);
    } catch (const Error& e) {
        input.fail(std::string("picture too large: ") + e.what());
    }
    TiffRows rows(input);
    BilevelRows source(rows, width, inkIsZero);

    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    // Without a phase, a first pass over the rows of cells that choose it, so that the second
    // needs no counts per offset: an uncompressed file is read once and a small part of it
    // twice; a compressed one is decoded in order up to the last of those rows, then again.
    FilmSettings fixed = film;
    BandStrip strip(w, film.Pitch);
    if (!fixed.Phase) {
        PhaseFinder finder(w, h, film);
        for (const std::int32_t r : PhaseSampleRows(w, h, film.Pitch)) {
            ReadBand(source, height, film.Pitch, r, strip);
            finder.consumeBand(r, strip);
        }
        fixed.Phase = finder.bestPhase();
    }

    std::optional<RevealSink> streamed;
    std::optional<RevealSink> kept;
    RevealSink& sink = rowSink != nullptr ? streamed.emplace(w, h, fixed, *rowSink) : kept.emplace(w, h, fixed);
    const unsigned threads = MeasuringThreads(width, film.Pitch);
    if (threads < 2 || sink.rows() < static_cast<std::int32_t>(4 * threads)) {
        for (std::int32_t r = 0; r < sink.rows(); ++r) {
            ReadBand(source, height, film.Pitch, r, strip);
            sink.consumeBand(r, strip);
        }
    } else if (rows.direct()) {
        RevealApart(rows, width, height, inkIsZero, sink, film.Pitch, threads);
    } else {
        BandPipeline pipeline(sink, threads, w, film.Pitch);
        for (std::int32_t r = 0; r < sink.rows(); ++r) {
            ReadBand(source, height, film.Pitch, r, pipeline.nextStrip());
            pipeline.submit(r);
        }
        pipeline.finish();
    }
    return sink.finish();
}

}  // namespace

RevealView RevealTiff(const std::filesystem::path& file, const FilmSettings& film) { return Reveal(file, film, nullptr); }

RevealView RevealTiff(const std::filesystem::path& file, const FilmSettings& film, RevealRowSink& rows) {
    return Reveal(file, film, &rows);
}

}  // namespace latentra
