// The decoder film file: a band source that repeats the same band of lines for every row of
// cells, written through the artwork's output forms.
#include "export/decoder_film.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export/export_artwork.h"

namespace latentra {

namespace {

const ArtworkFormat& FilmFormatOf(const DecoderFilmJob& job) {
    return job.Format != nullptr ? *job.Format : ArtworkFormatFor(job.Output, std::nullopt);
}

ArtworkHeader FilmHeaderOf(const DecoderFilmJob& job) {
    return ArtworkHeader{job.Grid.OutputWidth, job.Grid.OutputHeight, job.Dpi, job.Output.string()};
}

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
    FilmFormatOf(job).CheckLimits(FilmHeaderOf(job));
}

void DrawFilmBand(BandStrip& strip, FilmAxis axis, std::int32_t opaque) {
    strip.clear();
    const std::int32_t pitch = strip.height();
    if (axis == FilmAxis::Y) {
        for (std::int32_t k = 0; k < std::min(opaque, pitch); ++k) {
            const auto row = strip.row(k);
            std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
            ClearPaddingBits(row.data(), strip.width());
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

void DrawFilmPiece(BandStrip& strip, FilmAxis axis, std::int32_t opaque, std::int32_t pitch, std::int64_t left,
                   std::int32_t top) {
    strip.clear();
    if (axis == FilmAxis::Y) {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            if (top + k >= opaque) continue;
            const auto row = strip.row(k);
            std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
            ClearPaddingBits(row.data(), strip.width());
        }
        return;
    }
    // Vertical lines: every row alike, one drawn and the others shown as it.
    const auto first = strip.row(0);
    std::int64_t phase = left % pitch;
    for (std::int32_t x = 0; x < strip.width(); ++x) {
        if (phase < opaque) first[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        if (++phase == pitch) phase = 0;
    }
    for (std::int32_t k = 1; k < strip.height(); ++k) strip.showRowAs(k, 0);
}

void WriteDecoderFilm(const DecoderFilmJob& job, const ProgressCallback& progress) {
    CheckDecoderFilmLimits(job);
    const CellGrid& g = job.Grid;
    ArtworkSource source;
    source.Grid = g;
    source.Bands = [&](BandSink& sink) {
        BandStrip strip(g.OutputWidth, g.Pitch);
        DrawFilmBand(strip, job.Axis, job.Opaque);
        // Every row of cells of the film is alike: the one band is handed on Rows times.
        for (std::int32_t r = 0; r < g.Rows; ++r) sink.consumeBand(r, strip);
    };
    source.Pieces = [&](PieceSink& sink, const PiecePlan& plan, std::size_t) {
        // A strip for each shape of piece, drawn again only where the piece's place changes it:
        // across for vertical lines, down for horizontal ones.
        std::optional<BandStrip> strip;
        std::int64_t drawnLeft = -1;
        std::int32_t drawnTop = -1;
        ForEachPiece(g, plan, [&](const PiecePlace& place) {
            const bool shape = strip && strip->width() == place.Width && strip->height() == place.Height;
            const bool alike = job.Axis == FilmAxis::X ? place.Left == drawnLeft : place.Top == drawnTop;
            if (!shape || !alike) {
                if (!shape) strip.emplace(place.Width, place.Height);
                DrawFilmPiece(*strip, job.Axis, job.Opaque, g.Pitch, place.Left, place.Top);
                drawnLeft = place.Left;
                drawnTop = place.Top;
            }
            sink.consumePiece(BandPiece{place.Row, place.Top, place.Y, place.Left, &*strip});
        });
    };
    source.AfterBand = [&](std::int32_t row, const BandStrip&) {
        if (progress) progress(ExportProgress(row, g.Rows));
    };
    WriteArtworkFile(FilmFormatOf(job), FilmHeaderOf(job), job.Output, {}, job.Stream, source, progress);
}

}  // namespace latentra
