// Strips of an artwork coded on all cores and handed back in order: rows go in on the band
// sink's thread, each full strip is coded on a worker thread, and finished strips come out, in
// order, on the same thread that put the rows in, so only that thread touches the file. The
// strips held at once are capped by the memory the caller gives the pipeline.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/coded_bytes.h"

namespace latentra {

struct StripWork {
    std::int64_t Index = 0;                 // 0 for the top strip
    std::int64_t Run = 0;                   // the run of rows it belongs to (StripPipeline::beginRun)
    std::int32_t Rows = 0;                  // rows of the strip
    std::size_t RowBytes = 0;
    std::vector<std::uint8_t> Raw;          // the strip's rows, packed, RowBytes apart; empty once coded
    std::vector<std::uint8_t> RowAbove;     // the last row of the strip before; empty for the first
    CodedBytes Coded;                       // what the coder made of it
    std::uint64_t CodedBits = 0;            // for coders that end between bytes
    std::uint32_t Check = 0;                // a checksum the coder may keep (Flate's Adler-32)
    bool Last = false;                      // the artwork's (or its run's) final strip
};

// How many strips a pipeline of `threads` coders holds at once, the one being filled, those
// being coded and those coded but not yet emitted counted alike: one a thread and the one being
// filled, fewer where `memory` cannot hold them, each taking its rows (`stripBytes`) and its
// coding (`codedBytes`); two at least, whatever they take, so one strip is always coded.
std::size_t StripsInFlight(std::size_t memory, std::size_t stripBytes, std::size_t codedBytes, unsigned threads);

class StripPipeline {
public:
    // Runs on a worker thread: fills work.Coded (and CodedBits, Check) from work.Raw.
    using Coder = std::function<void(StripWork& work)>;
    // Runs on the caller's thread, strip after strip in order.
    using Emitter = std::function<void(const StripWork& work)>;

    // `threads` 0 means DefaultThreads(). The strips held at once are StripsInFlight(memory, ...),
    // a strip's coding counted as `codedGuess` bytes until the largest coding so far is larger;
    // `memory` 0 holds one strip a thread and the one being filled, whatever they take.
    StripPipeline(std::size_t rowBytes, std::int32_t rowsPerStrip, std::int64_t totalRows, Coder coder,
                  Emitter emitter, bool keepRowAbove, unsigned threads = 0, std::size_t memory = 0,
                  std::size_t codedGuess = 0);
    ~StripPipeline();
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;

    // Copies one row of RowBytes bytes; a coder's exception comes out of a later call.
    void addRow(const std::uint8_t* row);
    // Codes and emits what is left; throws unless exactly totalRows rows came in.
    void finish();
    // Once every row of this run is in: another run of `totalRows` rows of `rowBytes` (the next
    // image of a file), coded while the strips before are still in flight. Its strips carry its
    // number (Run) and go on counting (Index); its first has no row above; Last marks the last
    // strip of each run. finish() checks the rows of the last run.
    void beginRun(std::size_t rowBytes, std::int64_t totalRows);

    static unsigned DefaultThreads();

private:
    void submitCurrent();
    void emitOldest();
    void emitFinished();
    std::size_t mostHeld() const;
    void work();

    std::size_t rowBytes_;
    std::int32_t rowsPerStrip_;
    std::int64_t totalRows_;
    std::int64_t rowsIn_ = 0;
    Coder coder_;
    Emitter emitter_;
    bool keepRowAbove_;
    unsigned threads_;
    std::size_t memory_;
    std::size_t codedBytes_;  // the largest coding so far, or the guess

    std::unique_ptr<StripWork> current_;
    std::int64_t nextIndex_ = 0;
    std::int64_t run_ = 0;
    std::vector<std::uint8_t> lastRow_;

    struct Slot {
        std::unique_ptr<StripWork> work;
        bool done = false;
        std::exception_ptr error;
    };
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable slotDone_;
    std::deque<std::shared_ptr<Slot>> inFlight_;  // submission order
    std::deque<std::shared_ptr<Slot>> waiting_;   // not yet taken by a worker
    std::vector<std::unique_ptr<StripWork>> spare_;     // emitted, their codings' memory kept for reuse
    std::vector<std::vector<std::uint8_t>> spareRows_;  // coded strips' rows, kept for reuse
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace latentra
