// latentra-bench: renders an A4 artwork at 4800 dpi in each mode into a sink that reads every
// strip and throws it away, and compares the time with memset over the same number of bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/band_renderer.h"
#include "engine/cell_grid.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads one word of every strip row so the rows must really exist.
class DiscardingSink final : public latentra::BandSink {
public:
    void consumeBand(std::int32_t, const latentra::BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto row = strip.row(k);
            std::uint64_t word = 0;
            std::memcpy(&word, row.data() + row.size() / 2, std::min<std::size_t>(8, row.size() / 2));
            checksum += word ^ row[0] ^ row[row.size() - 1];
        }
        bytes += strip.rowBytes() * static_cast<std::size_t>(strip.height());
    }
    std::uint64_t checksum = 0;
    std::size_t bytes = 0;
};

// Black and white areas: a disc of white on black, and bands across, so both shift ranges and
// the one-pixel limits are all at work.
latentra::MemoryPicture makePicture(std::int32_t width, std::int32_t height, bool bands) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int64_t dx = 2 * x - width, dy = 2 * y - height;
            const bool white = bands ? (y / 17) % 2 == 0
                                     : dx * dx + dy * dy < std::int64_t{width} * width / 2;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                white ? 255 : 0;
        }
    return latentra::MemoryPicture(width, height, std::move(pixels));
}

// memset over as many bytes as the run hands to its sink, into one buffer that holds them
// all: the cost of merely producing the artwork's bytes. The buffer is written once before
// the clock starts so that page faults are not counted.
double memsetMilliseconds(std::size_t bytes, std::uint64_t& checksum) {
    std::vector<std::uint8_t> buffer(bytes, 1);
    const auto start = Clock::now();
    std::memset(buffer.data(), static_cast<int>(checksum & 0x7F), buffer.size());
    const double elapsed = millisecondsSince(start);
    checksum += buffer[bytes / 3] + buffer[bytes - 1];
    return elapsed;
}

void runMode(const char* label, latentra::ExportMode mode, const latentra::CellGrid& grid,
             const latentra::SampleGrid& picture1, const latentra::SampleGrid& picture2) {
    latentra::RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = 3;
    inputs.ShiftRange = 3;
    inputs.Mode = mode;
    inputs.Picture1 = &picture1;
    inputs.Picture2 = mode == latentra::ExportMode::DotMode ? &picture2 : nullptr;
    // The fastest of a few runs of each, so that a busy machine disturbs the figures less.
    constexpr int kRuns = 5;
    double render = 0;
    double fill = 0;
    std::uint64_t checksum = 0;
    for (int run = 0; run < kRuns; ++run) {
        DiscardingSink sink;
        const auto start = Clock::now();
        latentra::RenderBands(inputs, sink);
        const double elapsed = millisecondsSince(start);
        checksum += sink.checksum;
        const double memsetElapsed = memsetMilliseconds(sink.bytes, checksum);
        render = run == 0 ? elapsed : std::min(render, elapsed);
        fill = run == 0 ? memsetElapsed : std::min(fill, memsetElapsed);
    }
    std::printf("%s: render %.1f ms, memset %.1f ms, ratio %.2f\n", label, render, fill,
                render / fill);
    // Keeps both loops' results alive without a second line of output.
    if (checksum == 0x5eed5eed5eed5eedULL) std::fputs("", stderr);
}

}  // namespace

// With an argument "line" or "dot", only that mode runs (for profiling one of them).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // 21 x 29.7 cm at 4800 dpi with line width 12: 400 lines per inch.
    const std::string lpi = latentra::FormatLpi(48000000, 12, '.');
    const latentra::CellGrid grid = latentra::DeriveCellGrid(lpi, "21", "29.7", 12, '.');
    latentra::MemoryPicture disc = makePicture(330, 467, false);
    latentra::MemoryPicture bands = makePicture(467, 330, true);
    const latentra::SampleGrid picture1 = latentra::SamplePicture(disc, grid.Columns, grid.Rows);
    const latentra::SampleGrid picture2 = latentra::SamplePicture(bands, grid.Columns, grid.Rows);
    if (only.empty() || only == "line")
        runMode("line-mode", latentra::ExportMode::LineMode, grid, picture1, picture2);
    if (only.empty() || only == "dot")
        runMode("dot-mode", latentra::ExportMode::DotMode, grid, picture1, picture2);
    return 0;
}
