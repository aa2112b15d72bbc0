// latentra-bench: the raster generator, its pictures' samples streamed as the export reads them,
// against a baseline that touches the same bytes the same way: one strip of Pitch rows,
// rewritten by memset once per row of cells, handed to the same sink, which reads every byte.
// What is left of the ratio is the sampling, the shifts and the drawing.
//
//   latentra-bench [line|dot] [--dpi N] [--line-width N] [--dot-width N] [--shift N]
//                  [--width CM] [--height CM] [--runs N] [--workers N]
//   latentra-bench sweep [--dpi N] ...   every line width from 1 to 255: time per output byte
//                                        against line width 12's
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/band_renderer.h"
#include "engine/cell_grid.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Reads every byte of every strip row, eight at a time, so that no row can be skipped.
class ReadingSink final : public latentra::BandSink {
public:
    void consumeBand(std::int32_t, const latentra::BandStrip& strip) override {
        const std::size_t size = strip.rowBytes();
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const std::uint8_t* row = strip.row(k).data();
            std::uint64_t sum = 0;
            std::size_t i = 0;
            for (; i + 8 <= size; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, row + i, 8);
                sum += word;
            }
            for (; i < size; ++i) sum += row[i];
            checksum += sum;
        }
        bytes += size * static_cast<std::size_t>(strip.height());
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

struct Options {
    std::string mode;  // "", "line", "dot" or "sweep"
    std::int64_t dpi = 4800;
    std::int32_t lineWidth = 12;
    std::int32_t dotWidth = 3;
    std::int32_t shift = 3;
    std::string width = "21";
    std::string height = "29.7";
    int runs = 7;
    int workers = -1;  // painting threads: -1 as the generator chooses
};

struct Figures {
    double median = 0, low = 0, high = 0, cpu = 0;  // ms; cpu: the median run's
};

Figures measure(int runs, const std::function<void()>& work) {
    std::vector<std::pair<double, double>> samples;
    for (int run = 0; run < runs; ++run) {
        const double cpu0 = cpuMilliseconds();
        const auto start = Clock::now();
        work();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        samples.emplace_back(wall, cpuMilliseconds() - cpu0);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2].first, samples.front().first, samples.back().first,
            samples[samples.size() / 2].second};
}

struct Result {
    Figures render, baseline;
    std::size_t bytes = 0;
};

Result runCase(const Options& o, latentra::ExportMode mode, std::int32_t lineWidth) {
    const std::string lpi = latentra::FormatLpi(o.dpi * 10000, lineWidth, '.');
    const latentra::CellGrid grid = latentra::DeriveCellGrid(lpi, o.width, o.height, lineWidth, '.');
    latentra::MemoryPicture disc = makePicture(330, 467, false);
    latentra::MemoryPicture bands = makePicture(467, 330, true);
    latentra::RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = o.dotWidth;
    inputs.ShiftRange = o.shift;
    inputs.Mode = mode;

    Result result;
    std::uint64_t checksum = 0;
    result.render = measure(o.runs, [&] {
        // The samples streamed from the pictures as the export reads them, so the sampling is
        // part of the figure and no grid is held whole.
        latentra::PictureRows picture1(disc, grid.Columns, grid.Rows), picture2(bands, grid.Columns, grid.Rows);
        latentra::ReadAheadRows rows1(picture1), rows2(picture2);
        inputs.Rows1 = &rows1;
        inputs.Rows2 = mode == latentra::ExportMode::DotMode ? &rows2 : nullptr;
        ReadingSink sink;
        latentra::RenderChoice choice;
        choice.Workers = o.workers;
        latentra::RenderBands(inputs, sink, choice);
        checksum += sink.checksum;
        result.bytes = sink.bytes;
    });
    // The same strip, rewritten once per row of cells and read by the same sink.
    latentra::BandStrip strip(grid.OutputWidth, grid.Pitch);
    result.baseline = measure(o.runs, [&] {
        ReadingSink sink;
        for (std::int32_t r = 0; r < grid.Rows; ++r) {
            for (std::int32_t k = 0; k < strip.height(); ++k) {
                const auto row = strip.row(k);
                std::memset(row.data(), (r + k) & 0x7F, row.size());
            }
            sink.consumeBand(r, strip);
        }
        checksum += sink.checksum;
    });
    // Keeps both loops' results alive without a line of output.
    if (checksum == 0x5eed5eed5eed5eedULL) std::fputs("", stderr);
    return result;
}

void print(const std::string& name, const Result& r) {
    std::printf("%s: median %.1f ms (%.1f..%.1f), baseline %.1f ms, ratio %.2f, cpu %.1f ms\n", name.c_str(),
                r.render.median, r.render.low, r.render.high, r.baseline.median,
                r.render.median / r.baseline.median, r.render.cpu);
}

std::string caseName(const Options& o, const char* mode, std::int32_t lineWidth) {
    return std::string("render ") + mode + " " + std::to_string(o.dpi) + " dpi line width " +
           std::to_string(lineWidth);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "latentra-bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "line" || a == "dot" || a == "sweep") o.mode = a;
        else if (a == "--dpi") o.dpi = std::atoll(value().c_str());
        else if (a == "--line-width") o.lineWidth = std::atoi(value().c_str());
        else if (a == "--dot-width") o.dotWidth = std::atoi(value().c_str());
        else if (a == "--shift") o.shift = std::atoi(value().c_str());
        else if (a == "--width") o.width = value();
        else if (a == "--height") o.height = value();
        else if (a == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--workers") o.workers = std::atoi(value().c_str());
        else {
            std::fprintf(stderr, "latentra-bench: unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.mode == "sweep") {
        // Time per output byte at every line width against line width 12's, in both modes.
        for (const auto mode : {latentra::ExportMode::LineMode, latentra::ExportMode::DotMode}) {
            const char* label = mode == latentra::ExportMode::LineMode ? "line" : "dot";
            const Result twelve = runCase(o, mode, 12);
            const double reference = twelve.render.median / static_cast<double>(twelve.bytes);
            for (std::int32_t w = 1; w <= 255; ++w) {
                const Result r = w == 12 ? twelve : runCase(o, mode, w);
                const double perByte = r.render.median / static_cast<double>(r.bytes);
                std::printf("sweep %s line width %d: %.3f ns/byte, %.2f x line width 12, median %.1f ms "
                            "(%.1f..%.1f), %zu bytes\n",
                            label, w, perByte * 1e6, perByte / reference, r.render.median, r.render.low,
                            r.render.high, r.bytes);
                std::fflush(stdout);
            }
        }
        return 0;
    }
    if (o.mode.empty() || o.mode == "line")
        print(caseName(o, "line", o.lineWidth), runCase(o, latentra::ExportMode::LineMode, o.lineWidth));
    if (o.mode.empty() || o.mode == "dot")
        print(caseName(o, "dot", o.lineWidth), runCase(o, latentra::ExportMode::DotMode, o.lineWidth));
    return 0;
}
