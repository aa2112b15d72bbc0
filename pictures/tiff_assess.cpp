// Feeds a bilevel TIFF file into the print assessment: a first pass over the rows of cells that
// choose the film's phase and show the finest features, then every band with its margin rows.
#include "pictures/tiff_assess.h"

#include <tiffio.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/band_strip.h"
#include "engine/error.h"
#include "pictures/bilevel_rows.h"
#include "pictures/tiff_input.h"

namespace latentra {

namespace {

double FileDpi(const TiffInput& input) {
    float resolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(input.tiff(), TIFFTAG_XRESOLUTION, &resolution) != 1 || !(resolution > 0)) return 0;
    TIFFGetFieldDefaulted(input.tiff(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return resolution * 2.54;
    return unit == RESUNIT_INCH ? resolution : 0;
}

// The cores this process may run on (taskset, cgroups' cpusets), not all the machine has: one
// thread a core, so that no thread waits long for a core while holding a row the others need.
unsigned UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

// What the threads hold of their own, in all: an A4 at 4800 dpi gets ten, eight with ink spread,
// which keep its assessment within 48 MB (41 to 47 MB, where fifteen took 54 to 67 MB, as fast
// without spread, 15 to 50 % faster with it).
constexpr std::uint64_t kThreadsBudget = std::uint64_t{12} << 20;

// A thread a usable core, no more than sixteen, and few enough that what each holds (the eye's
// filter's work for two tiles, its band with the margin rows and the ink spread's planes of it,
// two counts a pixel column and the sums of a row of cells) stays within the budget.
unsigned AssessingThreads(std::uint32_t width, std::int32_t pitch, std::int32_t margin, std::int32_t columns) {
    const std::uint64_t stripBytes = (std::uint64_t{width} + 7) / 8 * static_cast<std::uint64_t>(pitch + 2 * margin);
    const std::uint64_t filterBytes = 2 * std::uint64_t{256} * 256 * sizeof(float) + 2 * std::uint64_t{192} * 192 * sizeof(float);
    // Ink spread works on four planes of the band, each grown twice and looked at both ways.
    const std::uint64_t spreadBytes = margin > 0 ? 4 * stripBytes : 0;
    const std::uint64_t perThread =
        filterBytes + stripBytes + spreadBytes + 2 * std::uint64_t{width} + 72 * static_cast<std::uint64_t>(columns);
    const auto byMemory = static_cast<unsigned>(std::max<std::uint64_t>(1, kThreadsBudget / perThread));
    return std::clamp(UsableCores(), 1U, std::min(16U, byMemory));
}

// Rows of cells a thread may measure beyond the last row measured in order from the top, so
// that a thread held up (by another program, say) does not leave the others to fill memory.
constexpr std::int32_t kRowsAhead = 128;

// Uncompressed strips are read where they lie, so each thread reads its own bands with their
// margin rows and measures them; the first thread does `first` before it takes a row (so that no
// row waits for it).
void AssessApart(const TiffRows& rows, std::uint32_t width, std::uint32_t height, bool inkIsZero,
                 PrintAssessor& assessor, std::int32_t pitch, unsigned threads, const std::function<void()>& first) {
    std::vector<std::unique_ptr<PrintAssessor::Worker>> workers;
    for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<PrintAssessor::Worker>(assessor));
    const std::int32_t margin = assessor.margin();
    const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr error;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            try {
                if (i == 0) first();
                const auto span = static_cast<std::size_t>(pitch + 2 * margin);
                std::vector<std::uint8_t> buffer(span * rowBytes);
                std::vector<const std::uint8_t*> pointers(span);
                for (std::int32_t r = next++; r < assessor.rows() && !failed; r = next++) {
                    // Yielded rather than waited for: the row in the way is a moment's work, and
                    // waking every waiting thread for each row measured costs more.
                    while (r >= assessor.rowsMeasuredInOrder() + kRowsAhead + 4 * static_cast<std::int32_t>(threads) && !failed) {
                        std::this_thread::yield();
                    }
                    for (std::size_t k = 0; k < span; ++k) {
                        const std::int64_t y = std::int64_t{r} * pitch - margin + static_cast<std::int64_t>(k);
                        pointers[k] = nullptr;
                        if (y < 0 || y >= height) continue;
                        std::uint8_t* row = buffer.data() + k * rowBytes;
                        rows.readDirect(static_cast<std::uint32_t>(y), row);
                        ToInk(row, width, inkIsZero);
                        pointers[k] = row;
                    }
                    workers[i]->measure(r, pointers.data() + margin);
                }
                assessor.helpWithTheRest(failed);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    for (const auto& worker : workers) assessor.merge(*worker);
}

}  // namespace

double TiffResolution(const std::filesystem::path& file) {
    const TiffInput input(file, "Cannot read ");
    return FileDpi(input);
}

TiffAssessment AssessTiff(const std::filesystem::path& file, AssessmentSettings settings) {
    CheckFilmSettings(settings.Film);
    CheckPrintModel(settings.Model);
    TiffInput input(file, "Cannot read ");
    const std::uint32_t width = input.width();
    const std::uint32_t height = input.height();
    const bool inkIsZero = CheckBilevel(input, file);
    TiffAssessment result;
    if (settings.Dpi <= 0) settings.Dpi = FileDpi(input);
    if (settings.Dpi <= 0) throw MissingResolution(file.string() + " has no resolution");
    result.Dpi = settings.Dpi;

    TiffRows rows(input);
    BilevelRows source(rows, width, inkIsZero);
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    const std::int32_t pitch = settings.Film.Pitch;
    // Made first, so a size the assessment cannot hold is refused before anything is read.
    PrintAssessor assessor(w, h, settings);
    BandStrip strip(w, pitch);
    PhaseFinder finder(w, h, settings.Film);
    // The sampled bands are kept, up to a few megabytes, for the finest features, looked for
    // beside the main pass; beyond that, as they are read.
    const std::vector<std::int32_t> sampleRows = PhaseSampleRows(w, h, pitch);
    const bool keepSampled = sampleRows.size() * strip.rowBytes() * static_cast<std::size_t>(pitch) <= (std::size_t{8} << 20);
    FeatureFinder features(w);
    std::vector<BandStrip> sampled;
    for (const std::int32_t r : sampleRows) {
        ReadBand(source, height, pitch, r, strip);
        finder.consumeBand(r, strip);
        if (keepSampled) {
            sampled.push_back(strip);
        } else {
            features.add(strip, std::min(pitch, h - r * pitch));
        }
    }
    if (!settings.Film.Phase) assessor.choosePhase(finder.bestPhase());
    std::exception_ptr featuresFailed;
    const auto findFeatures = [&] {
        try {
            for (std::size_t i = 0; i < sampled.size(); ++i) features.add(sampled[i], std::min(pitch, h - sampleRows[i] * pitch));
        } catch (...) {
            featuresFailed = std::current_exception();
        }
    };

    const unsigned threads = AssessingThreads(width, pitch, assessor.margin(), assessor.columns());
    if (rows.direct() && threads > 1 && assessor.rows() >= static_cast<std::int32_t>(4 * threads)) {
        AssessApart(rows, width, height, inkIsZero, assessor, pitch, threads, findFeatures);
    } else {
        findFeatures();
        AssessmentSink sink(assessor, w, h, pitch);
        for (std::int32_t r = 0; r < assessor.rows(); ++r) {
            ReadBand(source, height, pitch, r, strip);
            sink.consumeBand(r, strip);
        }
        sink.finish();
    }
    if (featuresFailed) std::rethrow_exception(featuresFailed);
    result.Features = features.sizes();
    result.Figures = assessor.finish(threads);
    return result;
}

}  // namespace latentra
