// The bounded pipeline of blocks of rows of cells: produced in order, painted by workers,
// consumed in order.
#include "band_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "shift_blocks.h"

namespace latentra::raster {

namespace {

// Strips of all blocks in flight together stay within this.
constexpr std::size_t kStripsBudget = std::size_t{16} << 20;
// Strips and samples of all blocks in flight and the workers' shifts together stay within this,
// so that a wide grid of narrow cells keeps the export's peak memory near that of wider cells.
constexpr std::size_t kBlocksBudget = std::size_t{21} << 20;
// The blocks in flight and what the sink keeps meanwhile stay within this.
constexpr std::size_t kSharedBudget = std::size_t{24} << 20;
// Below this much artwork, starting threads costs more than painting ahead saves.
constexpr std::size_t kLeastArtwork = std::size_t{8} << 20;

struct Slot {
    ShiftBlockCopy Block;
    std::vector<BandStrip> Strips;
    bool Painted = false;
};

// The block's strips made for its window's grid, min(rows, blockRows) of them; kept while the
// grid stays the same.
void fitStrips(std::vector<BandStrip>& strips, const CellGrid& grid, std::size_t blockRows) {
    const std::size_t count = std::min<std::size_t>(blockRows, static_cast<std::size_t>(std::max(grid.Rows, 1)));
    if (strips.size() == count && strips[0].width() == grid.OutputWidth && strips[0].height() == grid.Pitch) return;
    strips.clear();
    for (std::size_t k = 0; k < count; ++k) strips.emplace_back(grid.OutputWidth, grid.Pitch);
}

// A worker's painter, made again where a block's window has another grid.
struct Painters {
    const MakePaintRow& make;
    const WindowGrid& gridOf;
    CellGrid grid;
    PaintRow paint;
    bool made = false;
    const PaintRow& forWindow(std::size_t window) {
        const CellGrid wanted = gridOf(window);
        if (!made || !(wanted == grid)) {
            paint = make(wanted);
            grid = wanted;
            made = true;
        }
        return paint;
    }
};

bool repeats(const ShiftBlockCopy& block, std::size_t k) { return (block.RepeatsAbove >> k & 1U) != 0; }

// The painting thread's shifts lent to a block, or taken back from it.
void swapShifts(ShiftBlockCopy& block, ShiftBlockCopy& own) {
    block.Across.swap(own.Across);
    block.Down.swap(own.Down);
    block.AcrossRows.swap(own.AcrossRows);
    block.DotRows.swap(own.DotRows);
}

// A thread's own shifts, preparation and painter: prepares and paints a slot's block.
struct Preparer {
    Preparer(const MakePrepare& makePrepare, const MakePaintRow& makePainter, const WindowGrid& gridOf)
        : prepare(makePrepare(own)), painters{makePainter, gridOf, {}, {}} {}
    void run(Slot& slot) {
        swapShifts(slot.Block, own);
        prepare(slot.Block);
        if (!slot.Block.RepeatsWindow) {
            const PaintRow& paint = painters.forWindow(slot.Block.Window);
            for (std::size_t k = 0; k < slot.Block.Rows; ++k)
                if (!repeats(slot.Block, k)) paint(slot.Block, k, slot.Strips[k]);
        }
        swapShifts(slot.Block, own);
    }
    ShiftBlockCopy own;
    PrepareBlock prepare;
    Painters painters;
};

// Task `task` of the run: window by window down the whole height, or, block by block, every
// window's block before the next block of any.
void start(ShiftBlockCopy& block, std::size_t task, std::size_t blocksPerWindow, std::size_t windows,
           std::size_t rows, bool blockByBlock, std::size_t blockRows) {
    const std::size_t index = blockByBlock ? task / windows : task % blocksPerWindow;
    block.Window = blockByBlock ? task % windows : task / blocksPerWindow;
    block.Index = index;
    block.Top = static_cast<std::int32_t>(index * blockRows);
    block.Rows = std::min(blockRows, rows - index * blockRows);
    block.RepeatsAbove = 0;
    block.LikeWindowBefore = false;
    block.RepeatsWindow = false;
}

// What a budget leaves the painting once the sink has what it keeps: the two together stay
// within kSharedBudget, a little more than the painting alone takes, so that a compressed
// writer's strips (kStripMemory, 12 MiB) leave the painting 12 MiB, room for a worker on the
// widest rows of narrow cells of an A4 at 4800 dpi.
std::size_t Left(std::size_t budget, std::size_t sinkBytes) {
    if (sinkBytes == 0) return budget;
    return std::min(budget, kSharedBudget - std::min(kSharedBudget, sinkBytes));
}

}  // namespace

int PipelineWorkers(std::size_t bandBytes, std::int32_t rows, std::size_t blockBytes, std::size_t workerBytes,
                    std::size_t sinkBytes) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2 || rows < 2 * static_cast<std::int32_t>(kBlockRows)) return 0;
    if (bandBytes * static_cast<std::size_t>(rows) < kLeastArtwork) return 0;
    const std::size_t strips = std::max<std::size_t>(1, bandBytes * kBlockRows);
    const std::size_t slots = kStripsBudget / strips;
    if (slots < 3) return 0;
    std::size_t most = std::min<std::size_t>({cores - 1, static_cast<std::size_t>(kMostWorkers), slots - 1});
    if (blockBytes > 0 || workerBytes > 0 || sinkBytes > 0) {
        // The pipeline keeps workers + 2 blocks in flight: w x (block + worker) + 2 x block.
        const std::size_t block = strips + blockBytes;
        const std::size_t budget = Left(kBlocksBudget, sinkBytes);
        const std::size_t fit = budget < 2 * block ? 0 : (budget - 2 * block) / (block + workerBytes);
        most = std::min(most, fit);
    }
    return static_cast<int>(most);
}

std::size_t SharedSinkBytes(std::size_t sinkBytes, std::size_t renders) {
    if (renders <= 1) return sinkBytes;
    const std::size_t left = kSharedBudget - std::min(kSharedBudget, sinkBytes);
    const std::size_t share = std::min(kBlocksBudget, left / renders);
    return kSharedBudget - share;
}

WindowCarries::WindowCarries(std::int32_t rows, std::size_t inFlight, std::size_t blockRows) {
    const auto count = static_cast<std::size_t>(std::max(rows, 0));
    for (std::vector<std::uint8_t>& r : rows_) r.assign(count + 2 * kBlockRows, 0);
    const std::size_t each = std::clamp<std::size_t>(blockRows, 1, kBlockRows);
    const std::size_t blocks = (count + each - 1) / each + 1;
    done_ = std::make_unique<std::atomic<std::uint64_t>[]>(blocks);
    for (std::size_t b = 0; b < blocks; ++b) done_[b].store(0, std::memory_order_relaxed);
    next_.assign(blocks, 0);
    waiting_.resize(std::max<std::size_t>(inFlight, 1));
}

void WindowCarries::mendInOrder(std::size_t window, std::size_t block, Mend mend, void* context) {
    std::unique_lock<std::mutex> hold(lock_);
    // A free place always exists: every waiting mend belongs to a block in flight.
    for (Waiting& w : waiting_)
        if (w.Run == nullptr) {
            w = Waiting{window, block, mend, context};
            break;
        }
    // Every mend whose turn has come, this one's and those after it left waiting.
    for (bool ran = true; ran;) {
        ran = false;
        for (Waiting& w : waiting_)
            if (w.Run != nullptr && w.Block == block && w.Window == next_[block]) {
                w.Run(w.Context);
                w.Run = nullptr;
                ++next_[block];
                ran = true;
            }
    }
    mended_.notify_all();
    mended_.wait(hold, [&] { return next_[block] > window; });
}

bool WindowCarries::carriesAsBefore(std::size_t window, std::size_t block, std::size_t top, std::size_t rows) {
    std::unique_lock<std::mutex> hold(lock_);
    mended_.wait(hold, [&] { return next_[block] >= window; });
    // Until window w mends, its own row still holds what window w - 2 handed to window w - 1.
    const std::uint8_t* now = in(window) + top;
    const std::uint8_t* before = rows_[window % 2].data() + top;
    return std::equal(now, now + rows, before);
}

void WindowCarries::waitFor(std::size_t window, std::size_t block) const {
    const std::atomic<std::uint64_t>& done = done_[block];
    for (std::uint64_t seen = done.load(std::memory_order_acquire); seen < window;
         seen = done.load(std::memory_order_acquire))
        done.wait(seen, std::memory_order_acquire);
}

void WindowCarries::publish(std::size_t window, std::size_t block) {
    // Windows that carry nothing in may finish out of order: the count only grows.
    std::atomic<std::uint64_t>& done = done_[block];
    std::uint64_t seen = done.load(std::memory_order_relaxed);
    while (seen < window + 1 && !done.compare_exchange_weak(seen, window + 1, std::memory_order_release,
                                                            std::memory_order_relaxed)) {
    }
    done.notify_all();
}

void LayOutBlockRuns(const std::vector<SampleRun>& runs, const std::vector<std::uint32_t>& starts, std::size_t rows,
                     std::size_t columns, RowBuffer& samples) {
    samples.resize(rows * columns + kLaneStride);
    for (std::size_t k = 0; k < rows; ++k)
        LayOutRuns(runs.data() + starts[k], starts[k + 1] - starts[k], samples.data() + k * columns);
}

int WindowWorkers(std::size_t windowBandBytes, std::int32_t rows, std::size_t blockBytes, std::size_t workerBytes,
                  std::size_t sinkBytes, std::size_t keptBytes) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) return 0;
    const std::size_t strips =
        std::max<std::size_t>(1, windowBandBytes * std::min<std::size_t>(kBlockRows, static_cast<std::size_t>(std::max(rows, 1))));
    // workers + 2 blocks in flight: w x (block + worker) + 2 x block.
    const std::size_t block = strips + blockBytes;
    const std::size_t budget = Left(kBlocksBudget, sinkBytes) - std::min(Left(kBlocksBudget, sinkBytes), keptBytes);
    const std::size_t fit = budget < 2 * block ? 0 : (budget - 2 * block) / (block + workerBytes);
    return static_cast<int>(std::min<std::size_t>({cores - 1, static_cast<std::size_t>(kMostWorkers), fit}));
}

void RunBandPipeline(const CellGrid& grid, const ProduceBlock& produce, const MakePrepare& makePrepare,
                     const MakePaintRow& makePainter, int workers, BandSink& sink) {
    RunWindowPipeline(
        1, [&grid](std::size_t) { return grid; }, produce, makePrepare, makePainter, workers,
        [&sink](std::size_t, std::int32_t row, BandStrip& strip) { sink.consumeBand(row, strip); });
}

void RunWindowPipeline(std::size_t windows, const WindowGrid& gridOf, const ProduceBlock& produce,
                       const MakePrepare& makePrepare, const MakePaintRow& makePainter, int workers,
                       const ConsumeRow& consume, bool blockByBlock, std::size_t blockRows, bool keepWindow) {
    if (windows == 0) return;
    const auto rows = static_cast<std::size_t>(std::max(gridOf(0).Rows, 0));
    blockRows = std::clamp<std::size_t>(blockRows, 1, kBlockRows);
    const std::size_t blocksPerWindow = (rows + blockRows - 1) / blockRows;
    const std::size_t blocks = blocksPerWindow * windows;
    if (blocks == 0) return;
    if (keepWindow && blocksPerWindow != 1)
        throw std::invalid_argument("RunWindowPipeline: windows kept are windows of a single block");
    // The strips of the last window painted, and which of its rows repeat the row above.
    std::vector<BandStrip> kept;
    std::uint32_t keptRepeats = 0;
    // A block painted is kept (its strips swapped with the kept ones, whose room the slot takes
    // over); one that repeats the window before is given the kept strips.
    auto keepOrTake = [&](Slot& slot) {
        if (!slot.Block.RepeatsWindow) {
            slot.Strips.swap(kept);
            keptRepeats = slot.Block.RepeatsAbove;
        } else if (kept.empty()) {
            throw std::logic_error("RunWindowPipeline: a window repeats one never painted");
        }
    };
    auto consumeKept = [&](const Slot& slot) {
        for (std::size_t k = 0, painted = 0; k < slot.Block.Rows; ++k) {
            if ((keptRepeats >> k & 1U) == 0) painted = k;
            consume(slot.Block.Window, slot.Block.Top + static_cast<std::int32_t>(k), kept[painted]);
        }
    };
    if (workers <= 0) {
        Slot slot;
        const PrepareBlock prepare = makePrepare(slot.Block);
        Painters painters{makePainter, gridOf, {}, {}};
        for (std::size_t b = 0; b < blocks; ++b) {
            ShiftBlockCopy& block = slot.Block;
            start(block, b, blocksPerWindow, windows, rows, blockByBlock, blockRows);
            fitStrips(slot.Strips, gridOf(block.Window), blockRows);
            produce(block.Top, block.Rows, block);
            prepare(block);
            const PaintRow& paint = painters.forWindow(block.Window);
            if (keepWindow) {
                // Each row its own strip, so that the window's strips can be kept.
                if (!block.RepeatsWindow)
                    for (std::size_t k = 0; k < block.Rows; ++k)
                        if (!repeats(block, k)) paint(block, k, slot.Strips[k]);
                keepOrTake(slot);
                consumeKept(slot);
                continue;
            }
            // One strip: a repeated row finds it as the row above left it.
            BandStrip& strip = slot.Strips[0];
            for (std::size_t k = 0; k < block.Rows; ++k) {
                if (!repeats(block, k)) paint(block, k, strip);
                consume(block.Window, block.Top + static_cast<std::int32_t>(k), strip);
            }
        }
        return;
    }

    // One block painted by each worker, one being consumed, one being produced.
    const std::size_t slotCount = BlocksInFlight(workers);
    std::vector<Slot> slots(slotCount);

    std::mutex lock;
    // Workers wait for tasks, the caller's thread for the block it hands on next: each woken
    // only for its own (a window of one block is a task a few tens of microseconds long, and
    // waking every worker for each cost the caller's thread a tenth of the widest artwork).
    std::condition_variable tasksReady, blockPainted;
    std::deque<std::size_t> tasks;  // slots waiting for a painter
    bool stop = false;
    std::exception_ptr failure;

    auto work = [&] {
        try {
            Preparer preparer(makePrepare, makePainter, gridOf);
            for (;;) {
                std::size_t index;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    tasksReady.wait(hold, [&] { return stop || !tasks.empty(); });
                    if (stop) return;
                    index = tasks.front();
                    tasks.pop_front();
                }
                Slot& slot = slots[index];
                preparer.run(slot);
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    slot.Painted = true;
                }
                blockPainted.notify_one();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            tasksReady.notify_all();
            blockPainted.notify_one();
        }
    };
    // The caller's own shifts and painter, made for the first block it prepares.
    std::optional<Preparer> caller;
    std::vector<std::thread> threads;
    // Stops and joins the workers however the run ends.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& lock;
        std::condition_variable& tasksReady;
        bool& stop;
        ~Joiner() {
            {
                const std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            tasksReady.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joiner{threads, lock, tasksReady, stop};
    for (int w = 0; w < workers; ++w) threads.emplace_back(work);

    std::size_t produced = 0;
    for (std::size_t consumed = 0; consumed < blocks; ++consumed) {
        // Every free slot gets the next block: the samples are read here, in order.
        for (; produced < blocks && produced < consumed + slotCount; ++produced) {
            Slot& slot = slots[produced % slotCount];
            start(slot.Block, produced, blocksPerWindow, windows, rows, blockByBlock, blockRows);
            fitStrips(slot.Strips, gridOf(slot.Block.Window), blockRows);
            produce(slot.Block.Top, slot.Block.Rows, slot.Block);
            // A window like the one before is prepared here at its turn, when the window before
            // has carried out: mostly it repeats that one, which costs no worker a wake-up.
            if (keepWindow && slot.Block.LikeWindowBefore) continue;
            {
                const std::lock_guard<std::mutex> hold(lock);
                slot.Painted = false;
                tasks.push_back(produced % slotCount);
            }
            tasksReady.notify_one();
        }
        Slot& slot = slots[consumed % slotCount];
        if (keepWindow && slot.Block.LikeWindowBefore) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (failure) std::rethrow_exception(failure);
            }
            if (!caller) caller.emplace(makePrepare, makePainter, gridOf);
            caller->run(slot);
        } else {
            std::unique_lock<std::mutex> hold(lock);
            blockPainted.wait(hold, [&] { return slot.Painted || failure != nullptr; });
            if (failure) std::rethrow_exception(failure);
        }
        if (keepWindow) {
            keepOrTake(slot);
            consumeKept(slot);
            continue;
        }
        // A repeated row is given the strip of the last row painted before it.
        for (std::size_t k = 0, painted = 0; k < slot.Block.Rows; ++k) {
            if (!repeats(slot.Block, k)) painted = k;
            consume(slot.Block.Window, slot.Block.Top + static_cast<std::int32_t>(k), slot.Strips[painted]);
        }
    }
}

}  // namespace latentra::raster
