// The ordered worker pool behind the compressed writers.
#include "export/strip_pipeline.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/error.h"

namespace latentra {

// Every core but the one the band sink's thread renders on.
unsigned StripPipeline::DefaultThreads() {
    // Two cores give two workers and eight give seven; an unknown count, reported as 0, gives one.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : std::max(1u, cores);
}

std::size_t StripsInFlight(std::size_t memory, std::size_t stripBytes, std::size_t codedBytes, unsigned threads) {
    // The floor of two holds however little memory there is. With 100 MB, strips of 30 MB and 8
    // threads, 100 / 30 gives 3, within 2 to 9.
    const std::size_t most = std::max<std::size_t>(2, std::size_t{threads} + 1);
    const std::size_t strip = std::max<std::size_t>(1, stripBytes + codedBytes);
    return std::clamp<std::size_t>(memory / strip, 2, most);
}

StripPipeline::StripPipeline(std::size_t rowBytes, std::int32_t rowsPerStrip, std::int64_t totalRows,
                             Coder coder, Emitter emitter, bool keepRowAbove, unsigned threads, std::size_t memory,
                             std::size_t codedGuess)
    : rowBytes_(rowBytes),
      rowsPerStrip_(rowsPerStrip),
      totalRows_(totalRows),
      coder_(std::move(coder)),
      emitter_(std::move(emitter)),
      keepRowAbove_(keepRowAbove),
      threads_(threads == 0 ? DefaultThreads() : threads),
      memory_(memory),
      codedBytes_(codedGuess) {
    // Started in the body because a worker uses the mutex, queue and coder at once, and all
    // members are constructed by then.
    workers_.reserve(threads_);
    for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
}

// Strips not yet begun are dropped and those being coded are waited for, but nothing more is
// emitted: finish() has to come first for complete output.
StripPipeline::~StripPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void StripPipeline::work() {
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            slot = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // An exception leaving a thread would end the program, so it is kept in the slot for
        // emitOldest() to rethrow on the caller's thread.
        std::exception_ptr error;
        try {
            coder_(*slot->work);
        } catch (...) {
            error = std::current_exception();
        }
        {
            // The rows are done with: their memory goes to the next strip filled.
            std::lock_guard lock(mutex_);
            spareRows_.push_back(std::move(slot->work->Raw));
            slot->work->Raw = {};
            slot->done = true;
            slot->error = error;
        }
        slotDone_.notify_all();
    }
}

void StripPipeline::addRow(const std::uint8_t* row) {
    if (rowsIn_ >= totalRows_) throw Error("The artwork writer was given more rows than the artwork has");
    if (!current_) {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            }
            if (!current_) current_ = std::make_unique<StripWork>();
            if (!spareRows_.empty()) {
                current_->Raw = std::move(spareRows_.back());
                spareRows_.pop_back();
            }
        }
        // A spare strip still carries its last use's values, so each field is set anew; its
        // vectors keep their capacity.
        current_->Index = nextIndex_++;
        current_->Run = run_;
        current_->Rows = 0;
        current_->RowBytes = rowBytes_;
        current_->Raw.resize(rowBytes_ * static_cast<std::size_t>(rowsPerStrip_));
        current_->RowAbove.clear();
        if (keepRowAbove_ && !lastRow_.empty()) current_->RowAbove = lastRow_;
        current_->Coded.clear();
        current_->CodedBits = 0;
        current_->Check = 0;
        current_->Last = false;
    }
    std::memcpy(current_->Raw.data() + rowBytes_ * static_cast<std::size_t>(current_->Rows), row, rowBytes_);
    ++current_->Rows;
    ++rowsIn_;
    // Ten rows at four a strip make strips of 4, 4 and 2.
    if (current_->Rows == rowsPerStrip_ || rowsIn_ == totalRows_) submitCurrent();
}

// Before queueing, the oldest strips are emitted, with a wait if need be, until this strip and the
// next one filled fit within mostHeld(). With a limit of 4, at most two others stay in flight.
void StripPipeline::submitCurrent() {
    current_->Raw.resize(rowBytes_ * static_cast<std::size_t>(current_->Rows));
    current_->Last = rowsIn_ == totalRows_;
    // Copied before the strip is queued, since a worker gives Raw away after coding.
    if (keepRowAbove_) lastRow_.assign(current_->Raw.end() - static_cast<std::ptrdiff_t>(rowBytes_), current_->Raw.end());
    // Strips coded by now go out first, so they hold no memory while the next ones wait.
    emitFinished();
    while (!inFlight_.empty() && inFlight_.size() + 2 > mostHeld()) emitOldest();
    auto slot = std::make_shared<Slot>();
    // Both queues share the slot: workers empty waiting_, while inFlight_ keeps the order of
    // submission. The move leaves current_ empty, so the next addRow() starts a new strip.
    slot->work = std::move(current_);
    {
        std::lock_guard lock(mutex_);
        inFlight_.push_back(slot);
        waiting_.push_back(slot);
    }
    workReady_.notify_one();
}

// Strips may be coded in any order but leave in the order submitted, so this waits for the front
// one even when later ones are done.
void StripPipeline::emitOldest() {
    std::shared_ptr<Slot> slot = inFlight_.front();
    {
        std::unique_lock lock(mutex_);
        slotDone_.wait(lock, [&] { return slot->done; });
    }
    // Removed before the rethrow, so a failed strip is not met again.
    inFlight_.pop_front();
    if (slot->error) std::rethrow_exception(slot->error);
    // Runs on the caller's thread without the lock, so workers go on coding meanwhile.
    emitter_(*slot->work);
    // Only the bytes written take memory: a coder may reserve more.
    codedBytes_ = std::max(codedBytes_, slot->work->Coded.size());
    // What the pipeline may hold shrinks as codings grow: memory beyond that is let go.
    const std::size_t most = mostHeld();
    std::lock_guard lock(mutex_);
    // The 1 stands for the strip filled next. With a limit of 4 and two in flight, one spare is
    // kept and a second is freed.
    if (spare_.size() + inFlight_.size() + 1 < most) spare_.push_back(std::move(slot->work));
    while (!spareRows_.empty() && spareRows_.size() + inFlight_.size() + 1 > most) spareRows_.pop_back();
}

void StripPipeline::emitFinished() {
    for (;;) {
        if (inFlight_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            // Stops at the first unfinished strip, so the emitOldest() below does not have to
            // wait.
            if (!inFlight_.front()->done) return;
        }
        emitOldest();
    }
}

std::size_t StripPipeline::mostHeld() const {
    // Zero memory means no limit by size: one strip a worker and one more.
    if (memory_ == 0) return std::max(2u, threads_ + 1);
    return StripsInFlight(memory_, rowBytes_ * static_cast<std::size_t>(rowsPerStrip_), codedBytes_, threads_);
}

void StripPipeline::finish() {
    if (rowsIn_ != totalRows_) {
        throw Error("The artwork writer was given " + std::to_string(rowsIn_) + " of " +
                    std::to_string(totalRows_) + " rows");
    }
    while (!inFlight_.empty()) emitOldest();
}

// Strips of the last run may still be in flight; Run tells them apart, while Index counts on
// across runs.
void StripPipeline::beginRun(std::size_t rowBytes, std::int64_t totalRows) {
    if (rowsIn_ != totalRows_) throw std::logic_error("StripPipeline: a run begun before the last one's rows were in");
    rowBytes_ = rowBytes;
    totalRows_ = totalRows;
    rowsIn_ = 0;
    ++run_;
    // The new run's first strip must not refer to the last run's final row.
    lastRow_.clear();
}

}  // namespace latentra
