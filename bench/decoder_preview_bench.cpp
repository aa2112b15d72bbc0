// latentra-preview-bench: the window's decoder preview of an A4 dot-mode artwork at 4800 dpi
// (line width 12, a disc and a triangle), without print conditions and with them (no spread,
// then 5 um): median, min and max of the wall time over seven runs, the median run's CPU time
// (every thread), and the peak memory of the process.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/decoder_preview.h"
#include "export/export_artwork.h"

namespace {

// A 24-bit BMP, white where `white` says, black elsewhere.
template <typename F>
void WriteBmp(const std::filesystem::path& file, int width, int height, F white) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes and rounds up
    // to 16, while 840 takes 2520 and needs no padding.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const auto put32 = [](std::vector<unsigned char>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    std::vector<unsigned char> b{'B', 'M'};
    put32(b, static_cast<std::uint32_t>(54 + rowBytes * height));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    b.push_back(1), b.push_back(0), b.push_back(24), b.push_back(0);
    // Six zero fields complete the 40-byte info header; the zero compression field means plain
    // pixels, for which the image size may stay zero too.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    // A positive height in the header means the bottom row is stored first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char v = white(x, y) ? 255 : 0;
            b.insert(b.end(), {v, v, v});
        }
        b.resize(b.size() + static_cast<std::size_t>(rowBytes - width * 3), 0);
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// User plus system time of the whole process since its start, in milliseconds. Only the difference
// between two calls measures a run, and with several threads it can exceed the wall time.
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main() {
    using namespace latentra;
    // The process id keeps benches running at the same time out of each other's folders.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("latentra-preview-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    WriteBmp(folder / "one.bmp", 840, 1188, [](int x, int y) { return std::hypot(x - 420, y - 500) < 300; });
    // The apex is at (420, 200) and the sides spread by half a pixel per row, so from row 1042 on
    // the whole row is white.
    WriteBmp(folder / "two.bmp", 840, 1188, [](int x, int y) { return y > 200 && std::abs(x - 420) < (y - 200) / 2; });
    ExportJob job;
    job.Grid.Pitch = 12;
    job.Grid.Columns = 3307;
    job.Grid.Rows = 4677;
    // 3307 x 12 = 39684 pixels, which at 4800 dpi is 210 mm, the width of A4.
    job.Grid.OutputWidth = job.Grid.Columns * job.Grid.Pitch;
    job.Grid.OutputHeight = job.Grid.Rows * job.Grid.Pitch;
    job.Grid.HalfPitch = 6;
    job.Grid.PreviewWidth = 300;
    job.Grid.PreviewHeight = 424;
    job.DotWidth = 4;
    // Dots per inch x 10 000, so 4800 becomes 48000000.
    job.Dpi = 48000000;
    job.ShiftRange = 3;
    job.Mode = ExportMode::DotMode;
    job.Picture1 = folder / "one.bmp";
    job.Picture2 = folder / "two.bmp";
    std::printf("A4 dot mode at 4800 dpi: %d x %d cells of 12 px\n", job.Grid.Columns, job.Grid.Rows);
    struct Case {
        const char* name;
        bool print;
        double spreadUm;
    };
    for (const Case c : {Case{"no print conditions", false, 0}, Case{"print conditions", true, 0},
                         Case{"print conditions, 5 um spread", true, 5}}) {
        PrintConditions print;
        print.Model.InkSpreadUm = c.spreadUm;
        // Pairs sort by wall time first, so each CPU time stays with its own run.
        std::vector<std::pair<double, double>> runs;  // wall, cpu
        double contrast2 = 0;
        for (int i = 0; i < 7; ++i) {
            const double cpu0 = CpuMs();
            const auto t0 = std::chrono::steady_clock::now();
            const DecoderPreview preview = RenderDecoderPreview(job, {}, c.print ? &print : nullptr);
            // Taken while the preview still exists, so freeing it counts in neither time.
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            runs.emplace_back(wall, CpuMs() - cpu0);
            if (preview.Printed2) contrast2 = preview.Printed2->Contrast;
        }
        // With seven runs sorted, index 3 is the median.
        std::sort(runs.begin(), runs.end());
        // The peak covers the whole process and never falls, so a later case also carries the
        // peaks of those before it. Linux reports it in kilobytes.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s: median %.0f ms (%.0f..%.0f), cpu %.0f ms, peak memory so far %ld MB", c.name, runs[3].first,
                    runs.front().first, runs.back().first, runs[3].second, usage.ru_maxrss / 1024);
        if (c.print) std::printf(", picture 2's contrast %.4f", contrast2);
        std::printf("\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
