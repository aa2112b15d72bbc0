// Measures the ink behind the clear lines of a decoder film, a band at a time, on packed words.
#include "reveal_sink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "error.h"

namespace latentra {

namespace {

static_assert(std::endian::native == std::endian::little,
              "column counts are kept as byte lanes of little-endian words");

__extension__ typedef unsigned __int128 Wide;

// Byte b of a strip row spread over the eight byte lanes of a word, lane m holding pixel m of
// the byte (its bit 7 - m): adding one word per row byte counts eight columns at once.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t word = 0;
        for (unsigned m = 0; m < 8; ++m) word |= std::uint64_t{(b >> (7 - m)) & 1U} << (8 * m);
        table[b] = word;
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();

// Ink pixels among pixels [begin, end) of a packed row of `bytes` bytes.
std::int32_t CountInk(const std::uint8_t* row, std::size_t bytes, std::int64_t begin, std::int64_t end) {
    std::int32_t count = 0;
    while (begin < end) {
        const std::size_t at = static_cast<std::size_t>(begin / 8);
        const int skip = static_cast<int>(begin % 8);
        // At least 57 pixels from one big-endian load; past the row's end the bytes read as 0.
        std::uint64_t word = 0;
        if (at + 8 <= bytes) {
            std::uint64_t raw;
            std::memcpy(&raw, row + at, 8);
            word = __builtin_bswap64(raw);
        } else {
            for (std::size_t i = at; i < bytes; ++i) word |= std::uint64_t{row[i]} << (8 * (7 - (i - at)));
        }
        const std::int64_t take = std::min<std::int64_t>(end - begin, 64 - skip);
        word = (word << skip) >> (64 - take);
        count += std::popcount(word);
        begin += take;
    }
    return count;
}

// 255 x part / whole, half to even; whole > 0.
std::uint8_t Scale255(std::int64_t part, std::int64_t whole) {
    const std::int64_t n = 255 * part;
    std::int64_t q = n / whole;
    const std::int64_t twice = 2 * (n % whole);
    if (twice > whole || (twice == whole && q % 2 != 0)) ++q;
    return static_cast<std::uint8_t>(q);
}

}  // namespace

void CheckFilmSettings(const FilmSettings& film) {
    if (film.Pitch < 2 || film.Pitch > 255) {
        throw Error("The line width of the film must lie between 2 and 255 pixels");
    }
    if (film.Opaque < 1 || film.Opaque >= film.Pitch) {
        throw Error("The opaque width must lie between 1 and " + std::to_string(film.Pitch - 1) +
                    " pixels (one less than the line width)");
    }
    if (film.Phase && (*film.Phase < 0 || *film.Phase >= film.Pitch)) {
        throw Error("The phase must lie between 0 and " + std::to_string(film.Pitch - 1) + " pixels");
    }
}

RevealSink::RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film)
    : width_(width), height_(height), film_(film) {
    CheckFilmSettings(film);
    if (width < 1 || height < 1) throw Error("The artwork has no pixels");
    columns_ = static_cast<std::int32_t>((std::int64_t{width} + film.Pitch - 1) / film.Pitch);
    rows_ = static_cast<std::int32_t>((std::int64_t{height} + film.Pitch - 1) / film.Pitch);
    profileBytes_ = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(film.Pitch);
    counts_.assign((profileBytes_ + 7) / 8, 0);
    view_.Columns = columns_;
    view_.Rows = rows_;
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    if (film.Phase) {
        view_.Grey.reserve(cells);
        view_.Reference.reserve(cells);
    }
}

void RevealSink::consumeBand(std::int32_t row, const BandStrip& strip) {
    if (row != nextRow_ || row >= rows_) throw Error("Rows of cells arrived out of order");
    if (strip.width() != width_ || strip.height() < std::min(film_.Pitch, height_ - row * film_.Pitch)) {
        throw Error("A band does not match the artwork's size");
    }
    const std::int32_t validRows = std::min(film_.Pitch, height_ - row * film_.Pitch);
    profileBand(strip, validRows);
    const auto* profile = reinterpret_cast<const std::uint8_t*>(counts_.data());
    if (film_.Phase) {
        emitCells(row, profile, *film_.Phase);
    } else {
        profiles_.insert(profiles_.end(), profile, profile + profileBytes_);
    }
    ++nextRow_;
}

// The band's profile: for FilmAxis::X the ink count of every pixel column over the band's rows
// (Pitch counts a cell, by column within the cell); for FilmAxis::Y the ink count of every
// strip row within each cell (Pitch counts a cell, by row).
void RevealSink::profileBand(const BandStrip& strip, std::int32_t validRows) {
    std::fill(counts_.begin(), counts_.end(), 0);
    const std::size_t bytes = strip.rowBytes();
    if (film_.Axis == FilmAxis::X) {
        std::uint64_t* counts = counts_.data();
        for (std::int32_t k = 0; k < validRows; ++k) {
            const std::uint8_t* row = strip.row(k).data();
            for (std::size_t i = 0; i < bytes; ++i) counts[i] += kSpread[row[i]];
        }
        return;
    }
    auto* profile = reinterpret_cast<std::uint8_t*>(counts_.data());
    const std::int64_t pitch = film_.Pitch;
    for (std::int32_t k = 0; k < validRows; ++k) {
        const std::uint8_t* row = strip.row(k).data();
        for (std::int32_t j = 0; j < columns_; ++j) {
            const std::int64_t begin = j * pitch;
            const std::int64_t end = std::min<std::int64_t>(begin + pitch, width_);
            profile[static_cast<std::size_t>(begin) + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(CountInk(row, bytes, begin, end));
        }
    }
}

// Turns one row of cells' profile into its grey values at `phase` and adds them to the totals.
void RevealSink::emitCells(std::int32_t row, const std::uint8_t* profile, std::int32_t phase) {
    const std::int32_t pitch = film_.Pitch;
    std::array<std::uint8_t, 256> opaque{};
    for (std::int32_t o = 0; o < pitch; ++o) {
        opaque[static_cast<std::size_t>(o)] = ((o - phase) % pitch + pitch) % pitch < film_.Opaque ? 1 : 0;
    }
    // Clear pixels of the film among the first n offsets of a cell.
    const auto clearAmong = [&](std::int32_t n) {
        std::int32_t clear = 0;
        for (std::int32_t o = 0; o < n; ++o) clear += 1 - opaque[static_cast<std::size_t>(o)];
        return clear;
    };
    const std::int32_t cellHeight = std::min(pitch, height_ - row * pitch);
    const std::int32_t fullClear = clearAmong(pitch);
    const std::int32_t rowClear = clearAmong(cellHeight);
    for (std::int32_t j = 0; j < columns_; ++j) {
        const std::uint8_t* c = profile + static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        std::int64_t ink = 0;
        std::int64_t hidden = 0;
        for (std::int32_t o = 0; o < pitch; ++o) {
            ink += c[o];
            hidden += c[o] * opaque[static_cast<std::size_t>(o)];
        }
        const std::int32_t cellWidth = std::min(pitch, width_ - j * pitch);
        const std::int64_t area = std::int64_t{cellWidth} * cellHeight;
        const std::int64_t clearArea = film_.Axis == FilmAxis::X
                                           ? std::int64_t{cellWidth == pitch ? fullClear : clearAmong(cellWidth)} * cellHeight
                                           : std::int64_t{rowClear} * cellWidth;
        const std::int64_t seen = ink - hidden;
        const double u = static_cast<double>(ink) / static_cast<double>(area);
        // A cell wholly under an opaque line shows nothing of the picture: it keeps its plain look.
        const double v = clearArea > 0 ? static_cast<double>(seen) / static_cast<double>(clearArea) : u;
        view_.Grey.push_back(clearArea > 0 ? Scale255(clearArea - seen, clearArea) : Scale255(area - ink, area));
        view_.Reference.push_back(Scale255(area - ink, area));
        sumSeen_ += v;
        sumSeenSquares_ += v * v;
        sumPlain_ += u;
        sumPlainSquares_ += u * u;
        inkPixels_ += static_cast<std::uint64_t>(ink);
    }
}

std::int32_t RevealSink::choosePhase() const {
    const std::int32_t pitch = film_.Pitch;
    const std::int32_t opaqueWidth = film_.Opaque;
    const std::int32_t fullColumns = width_ / pitch;
    const std::int32_t fullRows = height_ / pitch;
    if (fullColumns == 0 || fullRows == 0) return 0;
    const std::int64_t stride =
        std::max<std::int64_t>(1, (std::int64_t{fullColumns} * fullRows + kPhaseSampleCells - 1) / kPhaseSampleCells);

    std::array<std::uint64_t, 256> sum{};
    std::array<std::uint64_t, 256> sumSquares{};
    std::uint64_t cells = 0;
    for (std::int64_t r = 0; r < fullRows; r += stride) {
        const std::uint8_t* band = profiles_.data() + static_cast<std::size_t>(r) * profileBytes_;
        for (std::int32_t j = 0; j < fullColumns; ++j) {
            const std::uint8_t* c = band + static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
            std::uint64_t ink = 0;
            std::uint64_t hidden = 0;
            for (std::int32_t o = 0; o < pitch; ++o) {
                ink += c[o];
                if (o < opaqueWidth) hidden += c[o];
            }
            // The opaque window slides one pixel per phase: it drops offset p, takes p + Opaque.
            for (std::int32_t p = 0; p < pitch; ++p) {
                const std::uint64_t seen = ink - hidden;
                sum[static_cast<std::size_t>(p)] += seen;
                sumSquares[static_cast<std::size_t>(p)] += seen * seen;
                hidden += c[(p + opaqueWidth) % pitch];
                hidden -= c[p];
            }
            ++cells;
        }
    }
    // cells x variance, exactly, so that equal spreads tie and the lowest phase wins.
    std::int32_t best = 0;
    Wide bestSpread = 0;
    for (std::int32_t p = 0; p < pitch; ++p) {
        const auto i = static_cast<std::size_t>(p);
        const Wide spread = Wide{cells} * sumSquares[i] - Wide{sum[i]} * sum[i];
        if (p == 0 || spread > bestSpread) {
            best = p;
            bestSpread = spread;
        }
    }
    return best;
}

RevealView RevealSink::finish() {
    if (nextRow_ != rows_) throw Error("The artwork ended before its last row of cells");
    if (!film_.Phase) {
        const std::int32_t phase = choosePhase();
        view_.Grey.reserve(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
        view_.Reference.reserve(view_.Grey.capacity());
        for (std::int32_t r = 0; r < rows_; ++r) {
            emitCells(r, profiles_.data() + static_cast<std::size_t>(r) * profileBytes_, phase);
        }
        std::vector<std::uint8_t>().swap(profiles_);
        view_.Phase = phase;
    } else {
        view_.Phase = *film_.Phase;
    }
    const double cells = static_cast<double>(columns_) * static_cast<double>(rows_);
    const double meanInk = static_cast<double>(inkPixels_) /
                           (static_cast<double>(width_) * static_cast<double>(height_));
    const auto spread = [cells](double sum, double squares) {
        const double mean = sum / cells;
        return std::sqrt(std::max(0.0, squares / cells - mean * mean));
    };
    if (meanInk > 0) {
        view_.Contrast = spread(sumSeen_, sumSeenSquares_) / meanInk;
        view_.ReferenceContrast = spread(sumPlain_, sumPlainSquares_) / meanInk;
    }
    return std::move(view_);
}

}  // namespace latentra
