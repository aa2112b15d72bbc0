// The decoder film file: header from libbandsave.so, then the same band of lines repeated for
// every row of cells.
#include "export/decoder_film.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export/bandsave_binding.h"
#include "export/export_artwork.h"
#include "export/file_stream.h"

namespace latentra {

namespace {

constexpr std::uint64_t kHeaderBytes = 326;

}  // namespace

void CheckDecoderFilmLimits(const DecoderFilmJob& job) {
    const CellGrid& g = job.Grid;
    if (g.Pitch < 2) throw Error("The line width must give cells of at least 2 pixels for a decoder film");
    CheckGridLimits(g);
    if (job.Opaque < 1 || job.Opaque >= g.Pitch) {
        throw Error("The opaque width must lie between 1 and " + std::to_string(g.Pitch - 1) +
                    " pixels (one less than the line width)");
    }
    CheckResolution(job.Dpi);
}

void DrawFilmBand(BandStrip& strip, FilmAxis axis, std::int32_t opaque) {
    strip.clear();
    const std::int32_t pitch = strip.height();
    if (axis == FilmAxis::Y) {
        for (std::int32_t k = 0; k < std::min(opaque, pitch); ++k) {
            const auto row = strip.row(k);
            std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
            if (strip.width() % 8 != 0) row.back() = static_cast<std::uint8_t>(0xFF << (8 - strip.width() % 8));
        }
        return;
    }
    // Vertical lines: one row drawn pixel by pixel, then copied down the band.
    const auto first = strip.row(0);
    for (std::int32_t x = 0; x < strip.width(); ++x) {
        if (x % pitch < opaque) first[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    for (std::int32_t k = 1; k < pitch; ++k) std::copy(first.begin(), first.end(), strip.row(k).begin());
}

void WriteDecoderFilm(const DecoderFilmJob& job, const ProgressCallback& progress) {
    CheckDecoderFilmLimits(job);
    const SaveTiffFunction savetiff0 = LoadSaveTiff();
    const CellGrid& g = job.Grid;

    BandStrip strip(g.OutputWidth, g.Pitch);
    DrawFilmBand(strip, job.Axis, job.Opaque);
    // Every row of cells of the film is alike: the band is packed once and written Rows times.
    std::vector<std::uint8_t> band;
    band.reserve(strip.rowBytes() * static_cast<std::size_t>(g.Pitch));
    for (std::int32_t k = 0; k < g.Pitch; ++k) {
        const auto row = strip.row(k);
        band.insert(band.end(), row.begin(), row.end());
    }

    std::optional<PendingFile> file;
    if (job.Stream == nullptr) file.emplace(job.Output);
    bandsave::OutputStream& stream = file ? file->stream() : *job.Stream;
    savetiff0(stream, 0, g.OutputWidth, g.OutputHeight, job.Dpi, job.Dpi);
    stream.setPosition(kHeaderBytes);
    if (progress) progress(0);
    for (std::int32_t r = 0; r < g.Rows; ++r) {
        stream.write(band.data(), band.size());
        if (progress) progress(ExportProgress(r, g.Rows));
    }
    if (file) file->commit();
    if (progress) {
        progress(100);
        progress(0);
    }
}

}  // namespace latentra
