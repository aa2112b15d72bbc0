// The hiding figure's grid, made and filtered as the rows of cells arrive: each row of cells is
// shared out to the sample points and dropped, each row of samples is filtered by the eye's
// sensitivity once the tiles over it have all their rows, and dropped, so memory follows the
// band rather than the artwork.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "contrast_sensitivity.h"
#include "spool.h"

namespace latentra {

// One row of cells as the grid needs it: each cell's loss of reflectance and where its ink's
// centre lies from the cell's centre, in 1/kHidingOffsetScale of the pitch.
struct HidingCells {
    std::vector<float> Deficit;
    std::vector<std::int16_t> OffsetX, OffsetY;
};
inline constexpr double kHidingOffsetScale = 60000;

struct HidingResult {
    double MeanLoss = 0;            // over the samples that count, per cell
    double RootMeanSquare = 0;      // of the filtered deviation over the whole grid
    std::vector<float> Filtered;    // the filtered deviation, across x down, when kept in memory
};

class HidingPipeline {
public:
    // Cells of `cellColumns` x `cellRows`, k x k of them a sample, `across` x `down` samples.
    // The filtered deviation is kept in memory with `keepFiltered`, or in `spool` for
    // filteredRows() (a tile at a time as it is filtered, 4 bytes a sample).
    HidingPipeline(std::int32_t cellColumns, std::int32_t cellRows, std::int32_t k, std::int32_t across,
                   std::int32_t down, double samplesPerDegree, bool keepFiltered, Spool* spool = nullptr);
    ~HidingPipeline();

    // A buffer for one row of cells, to be filled and handed to add().
    std::unique_ptr<HidingCells> spare();
    // Row `row` of cells, measured; then whatever this row made ready is done on the calling
    // thread. Rows may come in any order and from several threads; memory stays small when
    // they come roughly in order.
    void add(std::int32_t row, std::unique_ptr<HidingCells> cells);
    // Takes part in what the rows added on other threads make ready, until nothing is left to
    // take or `stop` is set: for threads that have no more rows to measure.
    void help(const std::atomic<bool>& stop);
    // Rows of cells and of samples held now (not those kept for reuse).
    std::int32_t rowsHeld();
    // How many rows from the top have been added.
    std::int32_t rowsInOrder() const { return measuredPrefix_.load(); }
    // Once every row has been added.
    HidingResult finish();
    // After finish(), with a spool: the filtered deviation row by row from the top, as finish()
    // would have kept it; `row` gets the row's number and its `across` values. The spool is read
    // `readBytes` at a time, or one row of samples where a row is more.
    void filteredRows(const std::function<void(std::int32_t, const float*)>& row, std::size_t readBytes = std::size_t{4} << 20);
    // The same in blocks of whole rows from the top, on up to `threads` threads (the caller's
    // among them), each reading about readBytes / threads at a time. `work(thread, first, count,
    // values)` gets a block's `count` rows of `across` values and runs on several threads at once
    // (`thread`, 0 to threads - 1, tells them apart); `then(first, count)` follows each block's
    // work, one block at a time from the top, on whichever thread comes to it. The first error
    // thrown stops the others and is thrown.
    using BlockWork = std::function<void(unsigned, std::int32_t, std::int32_t, const float*)>;
    using BlockThen = std::function<void(std::int32_t, std::int32_t)>;
    void filteredBlocks(unsigned threads, const BlockWork& work, const BlockThen& then,
                        std::size_t readBytes = std::size_t{4} << 20);

private:
    struct MaskTile;
    struct TileSums {
        double Filtered = 0, Cross = 0, Mask = 0;  // sums of P^2, P M and M^2 over the tile
    };
    void pump(std::unique_lock<std::mutex>& lock);
    void share(std::int32_t block, float* const* out, const HidingCells* const* cells, std::int32_t firstCell);
    void filterPair(std::int32_t pair, const float* const* rows);
    const MaskTile* maskTile(std::int32_t x0, std::int32_t y0);
    void readBlock(std::int32_t stripe, std::int32_t top, std::int32_t n, std::vector<float>& read, std::vector<float>& lines);
    std::int32_t sharedRows() const;

    std::int32_t columns_, rows_, k_, across_, down_;
    bool keep_;
    Spool* spool_;
    SensitivityTiles tiles_;
    bool masked_;                  // some samples count (the grid is more than two rings deep)
    std::int32_t blocks_;          // blocks of kBlock sample rows, shared out one at a time
    std::int32_t tileColumns_, stripes_, pairsPerStripe_;

    std::mutex mutex_;
    std::condition_variable progress_;  // a row added or a task done
    std::vector<std::unique_ptr<HidingCells>> cells_;    // by row of cells, while needed
    std::vector<std::unique_ptr<HidingCells>> spareCells_;
    std::vector<char> measured_;
    std::atomic<std::int32_t> measuredPrefix_{0};
    std::int32_t nextBlock_ = 0, sharedPrefix_ = 0;
    std::vector<char> blockDone_;
    std::vector<double> blockLoss_, blockAll_;
    std::vector<std::int64_t> blockCounted_;
    std::vector<std::unique_ptr<float[]>> samples_;      // by row of samples, while needed
    std::vector<std::unique_ptr<float[]>> spareSamples_;
    std::int64_t nextPair_ = 0;
    std::vector<std::int32_t> stripePairsDone_;
    std::int32_t filteredPrefix_ = 0;                    // stripes done
    bool guessed_ = false;
    float guess_ = 0;                                    // the mean loss the filter takes out
    std::vector<TileSums> tileSums_;
    std::deque<MaskTile> masks_;
    std::vector<float> filtered_;                        // the kept result before the mean's correction
    double correction_ = 0;                              // the true mean loss less the guess, once finished
};

}  // namespace latentra
