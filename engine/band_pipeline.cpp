// The bounded pipeline of blocks of rows of cells: produced in order, painted by workers,
// consumed in order.
#include "band_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "shift_blocks.h"

namespace latentra::raster {

namespace {

// Strips of all blocks in flight together stay within this.
constexpr std::size_t kStripsBudget = std::size_t{16} << 20;
// Strips and samples of all blocks in flight and the workers' shifts together stay within this,
// so that a wide grid of narrow cells keeps the export's peak memory near that of wider cells.
constexpr std::size_t kBlocksBudget = std::size_t{21} << 20;
constexpr int kMostWorkers = 6;
// Below this much artwork, starting threads costs more than painting ahead saves.
constexpr std::size_t kLeastArtwork = std::size_t{8} << 20;

struct Slot {
    ShiftBlockCopy Block;
    std::vector<BandStrip> Strips;
    bool Painted = false;
};

void start(ShiftBlockCopy& block, std::size_t index, std::size_t rows) {
    block.Index = index;
    block.Top = static_cast<std::int32_t>(index * kBlockRows);
    block.Rows = std::min(kBlockRows, rows - index * kBlockRows);
    block.RepeatsAbove = 0;
}

bool repeats(const ShiftBlockCopy& block, std::size_t k) { return (block.RepeatsAbove >> k & 1U) != 0; }

// The painting thread's shifts lent to a block, or taken back from it.
void swapShifts(ShiftBlockCopy& block, ShiftBlockCopy& own) {
    block.Across.swap(own.Across);
    block.Down.swap(own.Down);
    block.AcrossRows.swap(own.AcrossRows);
}

}  // namespace

int PipelineWorkers(std::size_t bandBytes, std::int32_t rows, std::size_t blockBytes, std::size_t workerBytes) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2 || rows < 2 * static_cast<std::int32_t>(kBlockRows)) return 0;
    if (bandBytes * static_cast<std::size_t>(rows) < kLeastArtwork) return 0;
    const std::size_t strips = std::max<std::size_t>(1, bandBytes * kBlockRows);
    const std::size_t slots = kStripsBudget / strips;
    if (slots < 3) return 0;
    std::size_t most = std::min<std::size_t>({cores - 1, static_cast<std::size_t>(kMostWorkers), slots - 1});
    if (blockBytes > 0 || workerBytes > 0) {
        // The pipeline keeps workers + 2 blocks in flight: w x (block + worker) + 2 x block.
        const std::size_t block = strips + blockBytes;
        const std::size_t fit = kBlocksBudget < 2 * block ? 0 : (kBlocksBudget - 2 * block) / (block + workerBytes);
        most = std::min(most, fit);
    }
    return static_cast<int>(most);
}

void RunBandPipeline(const CellGrid& grid, const ProduceBlock& produce, const MakePrepare& makePrepare,
                     const MakePaintRow& makePainter, int workers, BandSink& sink) {
    const auto rows = static_cast<std::size_t>(grid.Rows);
    const std::size_t blocks = (rows + kBlockRows - 1) / kBlockRows;
    if (workers <= 0) {
        ShiftBlockCopy block;
        BandStrip strip(grid.OutputWidth, grid.Pitch);
        const PrepareBlock prepare = makePrepare(block);
        const PaintRow paint = makePainter();
        for (std::size_t b = 0; b < blocks; ++b) {
            start(block, b, rows);
            produce(block.Top, block.Rows, block);
            prepare(block);
            for (std::size_t k = 0; k < block.Rows; ++k) {
                // A repeated row finds the strip as the row above left it.
                if (!repeats(block, k)) paint(block, k, strip);
                sink.consumeBand(block.Top + static_cast<std::int32_t>(k), strip);
            }
        }
        return;
    }

    // One block painted by each worker, one being consumed, one being produced.
    const std::size_t slotCount = static_cast<std::size_t>(workers) + 2;
    std::vector<Slot> slots(slotCount);
    for (Slot& slot : slots)
        for (std::size_t k = 0; k < kBlockRows; ++k) slot.Strips.emplace_back(grid.OutputWidth, grid.Pitch);

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::size_t> tasks;  // slots waiting for a painter
    bool stop = false;
    std::exception_ptr failure;

    auto work = [&] {
        try {
            ShiftBlockCopy own;
            const PrepareBlock prepare = makePrepare(own);
            const PaintRow paint = makePainter();
            for (;;) {
                std::size_t index;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return stop || !tasks.empty(); });
                    if (stop) return;
                    index = tasks.front();
                    tasks.pop_front();
                }
                Slot& slot = slots[index];
                swapShifts(slot.Block, own);
                prepare(slot.Block);
                for (std::size_t k = 0; k < slot.Block.Rows; ++k)
                    if (!repeats(slot.Block, k)) paint(slot.Block, k, slot.Strips[k]);
                swapShifts(slot.Block, own);
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    slot.Painted = true;
                }
                changed.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Stops and joins the workers however the run ends.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner() {
            {
                const std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joiner{threads, lock, changed, stop};
    for (int w = 0; w < workers; ++w) threads.emplace_back(work);

    std::size_t produced = 0;
    for (std::size_t consumed = 0; consumed < blocks; ++consumed) {
        // Every free slot gets the next block: the shifts are worked out here, in order.
        for (; produced < blocks && produced < consumed + slotCount; ++produced) {
            Slot& slot = slots[produced % slotCount];
            start(slot.Block, produced, rows);
            produce(slot.Block.Top, slot.Block.Rows, slot.Block);
            {
                const std::lock_guard<std::mutex> hold(lock);
                slot.Painted = false;
                tasks.push_back(produced % slotCount);
            }
            changed.notify_all();
        }
        Slot& slot = slots[consumed % slotCount];
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return slot.Painted || failure != nullptr; });
            if (failure) std::rethrow_exception(failure);
        }
        // A repeated row is given the strip of the last row painted before it.
        for (std::size_t k = 0, painted = 0; k < slot.Block.Rows; ++k) {
            if (!repeats(slot.Block, k)) painted = k;
            sink.consumeBand(static_cast<std::int32_t>(consumed * kBlockRows + k), slot.Strips[painted]);
        }
    }
}

}  // namespace latentra::raster
