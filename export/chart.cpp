// The calibration chart, written band by band: the rows of a row of patches are rendered by one
// thread per patch in step, a row of cells at a time, into one band of the sheet's width that the
// writer then completes with the marks and labels and writes out. Nothing holds the sheet whole.
#include "export/chart.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/band_pipeline.h"
#include "engine/error.h"
#include "engine/nearest.h"
#include "engine/number_text.h"
#include "export/artwork_format.h"
#include "export/decoder_film.h"
#include "export/decoder_preview.h"
#include "pictures/text_layout.h"
#include "export/file_stream.h"

namespace latentra {
namespace {

constexpr char kSeparator = '.';
constexpr std::int32_t kGapRows = 64;  // rows composed at once outside the rows of patches

std::int32_t RoundUp8(std::int32_t v) { return (v + 7) / 8 * 8; }

// Sizes of marks and type, small whole numbers of pixels at any resolution the TIFF allows.
std::int32_t Pixels(Real value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest(value), 0, std::numeric_limits<std::int32_t>::max()));
}

struct Scale {
    Real dpi;  // dots per inch
    std::int32_t mm(Real millimetres) const { return Pixels(millimetres / 25.4 * dpi); }
    std::int32_t pt(Real points) const { return Pixels(points / 72 * dpi); }
};

std::string FormatCentimetres(std::int64_t hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                  static_cast<long long>(hundredths % 100));
    return text;
}

// "400" or "342.9": lines per inch as a label shows them.
std::string ShortLpi(std::int64_t dpi, std::int32_t lineWidth) {
    const Real lpi = static_cast<Real>(dpi) / 10000 / lineWidth;
    const long long tenths = static_cast<long long>(nearest(lpi * 10));
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text;
}

// "LW 12 · DW 3 · S 3 · 400 lpi"
std::string PatchLabel(std::int64_t dpi, std::int32_t lineWidth, std::int32_t dotWidth, std::int32_t shift) {
    return "LW " + std::to_string(lineWidth) + " \xC2\xB7 DW " + std::to_string(dotWidth) + " \xC2\xB7 S " +
           std::to_string(shift) + " \xC2\xB7 " + ShortLpi(dpi, lineWidth) + " lpi";
}

void CheckList(const std::vector<std::int32_t>& values, const char* what, std::int32_t low,
               std::int32_t high) {
    if (values.empty()) throw Error(std::string("The chart needs at least one ") + what);
    for (const std::int32_t v : values) {
        if (v < low || v > high) {
            throw Error(std::string("Every ") + what + " of the chart must lie between " + std::to_string(low) +
                        " and " + std::to_string(high) + ", not " + std::to_string(v));
        }
    }
}

// The export job that makes this patch as an artwork of its own.
ExportJob PatchJob(const ChartJob& chart, const ChartLayout& layout, const ChartPatch& patch) {
    ExportJob job;
    job.Grid = patch.Grid;
    job.DotWidth = patch.DotWidth;
    job.Dpi = layout.Dpi;
    job.ShiftRange = patch.Shift;
    job.Mode = chart.Mode;
    job.Picture1 = chart.Picture1;
    job.Picture2 = chart.Picture2;
    job.Text1 = chart.Text1;
    job.Text2 = chart.Text2;
    job.Font = chart.Font;
    return job;
}

// Text is drawn a few rows at a time, at most this many bytes of grey coverage at once: a title
// at 9600 dpi, drawn whole, took 30 MB of grey and its labels 2 MB of bits each.
constexpr std::size_t kTextCoverageBytes = std::size_t{1} << 20;

// ---- drawing on a band of the sheet ----

// A band of sheet rows [top, top + strip.height()).
struct SheetBand {
    BandStrip& strip;
    std::int32_t top;
    std::int32_t rows;  // valid rows, at most strip.height()
};

void FillRect(SheetBand& band, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, band.strip.width());
    const std::int32_t from = std::max(y0, band.top), to = std::min(y1, band.top + band.rows);
    if (x0 >= x1) return;
    for (std::int32_t y = from; y < to; ++y) {
        const auto row = band.strip.row(y - band.top);
        for (std::int32_t x = x0; x < x1; ++x) {
            row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

// A target: a ring of the given thickness with a cross through its centre, reaching a little past it.
void DrawTarget(SheetBand& band, const ChartPoint& c, std::int32_t radius, std::int32_t thickness) {
    const std::int32_t reach = radius + radius / 3;
    const std::int32_t half = thickness / 2;
    FillRect(band, c.X - reach, c.Y - half, c.X + reach + 1, c.Y - half + thickness);
    FillRect(band, c.X - half, c.Y - reach, c.X - half + thickness, c.Y + reach + 1);
    const double outer = radius + 0.5, inner = radius + 0.5 - thickness;
    const std::int32_t from = std::max(c.Y - radius, band.top);
    const std::int32_t to = std::min(c.Y + radius + 1, band.top + band.rows);
    for (std::int32_t y = from; y < to; ++y) {
        const auto row = band.strip.row(y - band.top);
        const double dy = y - c.Y;
        for (std::int32_t x = std::max(c.X - radius, 0); x <= std::min(c.X + radius, band.strip.width() - 1); ++x) {
            const double dx = x - c.X;
            const double d2 = dx * dx + dy * dy;
            if (d2 <= outer * outer && d2 >= inner * inner) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
}

// Crop marks: at each corner of the trim box, one line along each edge's extension, outside it.
void DrawCropMarks(SheetBand& band, const ChartLayout& l) {
    const std::int32_t t = l.MarkThickness;
    const std::int32_t gap = std::max(t, (l.TrimLeft) / 5);
    const std::int32_t len = l.TrimLeft - gap - t;
    for (const std::int32_t x : {l.TrimLeft, l.TrimRight - t}) {
        FillRect(band, x, l.TrimTop - gap - len, x + t, l.TrimTop - gap);
        FillRect(band, x, l.TrimBottom + gap, x + t, l.TrimBottom + gap + len);
    }
    for (const std::int32_t y : {l.TrimTop, l.TrimBottom - t}) {
        FillRect(band, l.TrimLeft - gap - len, y, l.TrimLeft - gap, y + t);
        FillRect(band, l.TrimRight + gap, y, l.TrimRight + gap + len, y + t);
    }
}

// Everything of the sheet that is not a patch: marks, title and labels.
class SheetMarks {
public:
    SheetMarks(const ChartLayout& layout, const ChartJob& job) : layout_(layout) {
        texts_.push_back({layout.TitleX, layout.TitleY, layout.TrimRight, ChartTitle(job), layout.TextHeight * 5 / 4, {}});
        for (const ChartPatch& p : layout.Patches) {
            texts_.push_back({p.LabelX, p.LabelY, p.LabelRight, p.Label, layout.TextHeight, {}});
        }
    }

    void draw(SheetBand& band) {
        DrawCropMarks(band, layout_);
        for (const ChartPoint& c : RegistrationCentres(layout_)) {
            DrawTarget(band, c, layout_.RegistrationRadius, layout_.MarkThickness);
        }
        for (Text& text : texts_) drawText(band, text);
        // The coverage's room is given back once no text is being drawn, for the rows of patches.
        if (std::none_of(texts_.begin(), texts_.end(), [](const Text& t) { return t.Layout != nullptr; }))
            std::vector<std::uint8_t>().swap(coverage_);
    }

private:
    struct Text {
        std::int32_t X, Y;   // top left corner of the text's ink box, in whole pixels
        std::int32_t Right;  // the text is cut here rather than run into the next column
        std::string Content;
        std::int32_t PixelHeight;
        std::unique_ptr<TextLayout> Layout;  // shaped while the bands pass over it, then released
    };

    // Ink where the coverage is at least half a pixel, in the typed texts' default bold sans, the
    // ink box's top left corner rounded down to whole pixels at (X, Y).
    void drawText(SheetBand& band, Text& text) {
        const std::int32_t bottomGuess = text.Y + text.PixelHeight * 2;
        if (band.top + band.rows <= text.Y || band.top >= bottomGuess) {
            if (band.top >= bottomGuess) text.Layout.reset();
            return;
        }
        if (!text.Layout) text.Layout = std::make_unique<TextLayout>(text.Content, kDefaultTextFont, text.PixelHeight);
        const TextLayout& layout = *text.Layout;
        if (layout.ink().empty()) return;
        const double left = std::floor(layout.ink().Left), top = std::floor(layout.ink().Top);
        const auto inkWidth = static_cast<std::int64_t>(std::ceil(layout.ink().Right) - left);
        const auto inkHeight = static_cast<std::int64_t>(std::ceil(layout.ink().Bottom) - top);
        const std::int32_t right = std::min(text.Right, band.strip.width());
        const auto width = static_cast<std::int32_t>(std::min<std::int64_t>(inkWidth, std::int64_t{right} - text.X));
        if (width <= 0) return;
        const std::int32_t from = std::max(text.Y, band.top);
        const auto to = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{text.Y} + inkHeight, std::int64_t{band.top} + band.rows));
        const auto chunk = static_cast<std::int32_t>(
            std::max<std::size_t>(1, kTextCoverageBytes / static_cast<std::size_t>(width)));
        for (std::int32_t y = from; y < to; y += chunk) {
            const std::int32_t rows = std::min(chunk, to - y);
            coverage_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), 0);
            layout.draw(coverage_, width, y - text.Y, rows, -left, -top);
            for (std::int32_t k = 0; k < rows; ++k) {
                const std::uint8_t* grey = coverage_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
                const auto row = band.strip.row(y + k - band.top);
                for (std::int32_t x = 0; x < width; ++x) {
                    if (grey[x] < 128) continue;
                    const std::int32_t at = text.X + x;
                    row[static_cast<std::size_t>(at / 8)] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
                }
            }
        }
    }

    const ChartLayout& layout_;
    std::vector<Text> texts_;
    std::vector<std::uint8_t> coverage_;
};

// ---- the file ----

// The sheet's bands on their way to the output form's writer, each strip exactly its rows high.
class SheetFile {
public:
    explicit SheetFile(BandSink& writer) : writer_(writer) {}
    void write(const SheetBand& band) { writer_.consumeBand(bands_++, band.strip); }
    std::size_t keptBytes() const { return writer_.keptBytes(); }

private:
    BandSink& writer_;
    std::int32_t bands_ = 0;
};

// Copies a patch's strip row by row into the band at pixel column x, a multiple of 8, so patches
// side by side never share a byte and their threads never touch the same memory.
void PlaceStrip(BandStrip& band, std::int32_t x, const BandStrip& strip, std::int32_t rows) {
    for (std::int32_t k = 0; k < rows; ++k) {
        const auto src = strip.row(k);
        std::copy(src.begin(), src.end(), band.row(k).begin() + x / 8);
    }
}

// Writes sheet rows [from, to) that cross no patch.
void WriteGap(SheetFile& file, SheetMarks& marks, std::int32_t width, std::int32_t from, std::int32_t to) {
    if (from >= to) return;
    BandStrip strip(width, std::min(kGapRows, to - from));
    for (std::int32_t y = from; y < to; y += kGapRows) {
        if (to - y < strip.height()) strip = BandStrip(width, to - y);
        strip.clear();
        SheetBand band{strip, y, strip.height()};
        marks.draw(band);
        file.write(band);
    }
}

// The patches of one row of the sheet, ranges [first, last) of layout.Patches, all of one grid.
struct PatchRow {
    std::size_t First, Last;
    std::int32_t Y, Height, Pitch, CellRows;
};

std::vector<PatchRow> PatchRows(const ChartLayout& layout) {
    std::vector<PatchRow> rows;
    for (std::size_t i = 0; i < layout.Patches.size();) {
        const ChartPatch& p = layout.Patches[i];
        std::size_t j = i;
        while (j < layout.Patches.size() && layout.Patches[j].Y == p.Y) ++j;
        rows.push_back({i, j, p.Y, p.Grid.OutputHeight, p.Grid.Pitch, p.Grid.Rows});
        i = j;
    }
    return rows;
}

// A patch's bands, each placed in the shared band and then held until the writer has used it.
class LockstepSink final : public BandSink {
public:
    // kept: what this patch's render is to count as kept by its sink, the writer and the
    // patches rendering beside it (SharedSinkBytes).
    LockstepSink(BandStrip& band, std::int32_t x, std::barrier<>& sync, const std::atomic<bool>& abandon,
                 std::vector<RevealSink*> reveals, std::size_t kept)
        : band_(band), x_(x), sync_(sync), abandon_(abandon), reveals_(std::move(reveals)), kept_(kept) {}

    std::size_t keptBytes() const override { return kept_; }

    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        if (abandon_) throw Abandoned{};
        PlaceStrip(band_, x_, strip, strip.height());
        for (RevealSink* reveal : reveals_) reveal->consumeBand(row, strip);
        sync_.arrive_and_wait();  // the band is complete
        sync_.arrive_and_wait();  // the writer has written and cleared it
    }

    struct Abandoned {};

private:
    BandStrip& band_;
    std::int32_t x_;
    std::barrier<>& sync_;
    const std::atomic<bool>& abandon_;
    std::vector<RevealSink*> reveals_;
    std::size_t kept_;
};

// A patch's film views are not shown, only their contrast is: their rows are let go as made.
class DiscardedViewRows final : public RevealRowSink {
public:
    void viewBegins(std::int32_t, std::int32_t) override {}
    void viewRow(std::int32_t, std::span<const std::uint8_t>) override {}
};

void WritePatchRow(const ChartJob& job, ChartLayout& layout, const PatchRow& row, SheetFile& file,
                   SheetMarks& marks) {
    const std::size_t count = row.Last - row.First;
    // Each patch reads its pictures a row of cells at a time as its generator reaches them, as the
    // export does, and its films keep only their sums: holding a patch's samples or views whole
    // takes a byte a cell each, over 200 MB for one patch filling an A4 at 9600 dpi.
    struct Prepared {
        ExportJob Job;
        std::optional<JobPictures> Pictures;
        std::optional<RevealSink> Reveal1, Reveal2;
    };
    static DiscardedViewRows discarded;
    // Each patch's pictures are opened and its film phases chosen on its own thread, before its
    // first band; a failure there abandons the row like any other.
    std::vector<Prepared> prepared(count);
    const auto prepare = [&](std::size_t i) {
        const ChartPatch& patch = layout.Patches[row.First + i];
        Prepared& p = prepared[i];
        p.Job = PatchJob(job, layout, patch);
        p.Pictures.emplace(p.Job);
        FilmSettings film{FilmAxis::X, patch.Grid.Pitch, DefaultOpaqueWidth(patch.Grid.Pitch), {}};
        film.Phase = FindFilmPhase(p.Job, *p.Pictures, film);
        p.Reveal1.emplace(patch.Grid.OutputWidth, patch.Grid.OutputHeight, film, discarded);
        if (job.Mode == ExportMode::DotMode) {
            FilmSettings filmY{FilmAxis::Y, patch.Grid.Pitch, DefaultOpaqueWidth(patch.Grid.Pitch), {}};
            filmY.Phase = FindFilmPhase(p.Job, *p.Pictures, filmY);
            p.Reveal2.emplace(patch.Grid.OutputWidth, patch.Grid.OutputHeight, filmY, discarded);
        }
    };

    BandStrip band(layout.Width, row.Pitch);
    std::barrier<> sync(static_cast<std::ptrdiff_t>(count + 1));
    std::atomic<bool> abandon{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    // The patches render at once beside one writer: they share one budget rather than each
    // painting ahead within the whole of it, and the writer's bytes are counted once.
    const std::size_t kept = raster::SharedSinkBytes(file.keptBytes(), count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            Prepared& p = prepared[i];
            try {
                prepare(i);
                std::vector<RevealSink*> reveals{&*p.Reveal1};
                if (p.Reveal2) reveals.push_back(&*p.Reveal2);
                LockstepSink sink(band, layout.Patches[row.First + i].X, sync, abandon, reveals, kept);
                p.Pictures->render(p.Job, sink);
            } catch (const LockstepSink::Abandoned&) {
                sync.arrive_and_drop();
            } catch (...) {
                {
                    const std::lock_guard<std::mutex> hold(failureLock);
                    if (!failure) failure = std::current_exception();
                }
                abandon = true;
                sync.arrive_and_drop();
            }
        });
    }
    std::exception_ptr writeFailure;
    for (std::int32_t r = 0; r < row.CellRows; ++r) {
        sync.arrive_and_wait();
        if (!abandon) {
            try {
                SheetBand sheet{band, row.Y + r * row.Pitch, row.Pitch};
                marks.draw(sheet);
                file.write(sheet);
            } catch (...) {
                writeFailure = std::current_exception();
                abandon = true;
            }
        }
        band.clear();
        sync.arrive_and_wait();
    }
    for (std::thread& t : threads) t.join();
    if (writeFailure) std::rethrow_exception(writeFailure);
    if (failure) std::rethrow_exception(failure);
    for (std::size_t i = 0; i < count; ++i) {
        ChartPatch& patch = layout.Patches[row.First + i];
        patch.Contrast = prepared[i].Reveal1->finish().Contrast;
        if (prepared[i].Reveal2) patch.Contrast2 = prepared[i].Reveal2->finish().Contrast;
    }
}

void WriteFilmRow(const ChartLayout& layout, const PatchRow& row, FilmAxis axis, SheetFile& file,
                  SheetMarks& marks) {
    BandStrip films(layout.Width, row.Pitch);
    for (std::size_t i = row.First; i < row.Last; ++i) {
        const ChartPatch& patch = layout.Patches[i];
        BandStrip film(patch.Grid.OutputWidth, patch.Grid.Pitch);
        DrawFilmBand(film, axis, DefaultOpaqueWidth(patch.Grid.Pitch));
        PlaceStrip(films, patch.X, film, film.height());
    }
    BandStrip band(layout.Width, row.Pitch);
    for (std::int32_t r = 0; r < row.CellRows; ++r) {
        for (std::int32_t k = 0; k < row.Pitch; ++k) {
            const auto src = films.row(k);
            std::copy(src.begin(), src.end(), band.row(k).begin());
        }
        SheetBand sheet{band, row.Y + r * row.Pitch, row.Pitch};
        marks.draw(sheet);
        file.write(sheet);
    }
}

template <typename WriteRow>
ChartLayout WriteSheet(const ChartJob& job, const ProgressCallback& progress, WriteRow writeRow) {
    ChartLayout layout = PlanChart(job);
    const ArtworkFormat& format = job.Format != nullptr ? *job.Format : ArtworkFormatFor(job.Output, std::nullopt);
    const ArtworkHeader header{layout.Width, layout.Height, layout.Dpi, job.Output.string()};
    std::int64_t written = 0;
    WriteArtworkFile(
        format, header, job.Output, {job.Picture1, job.Picture2}, job.Stream,
        [&](BandSink& writer) {
            SheetFile file(writer);
            SheetMarks marks(layout, job);
            std::int32_t y = 0;
            for (const PatchRow& row : PatchRows(layout)) {
                WriteGap(file, marks, layout.Width, y, row.Y);
                writeRow(layout, row, file, marks);
                y = row.Y + row.Height;
            }
            WriteGap(file, marks, layout.Width, y, layout.Height);
        },
        [&](std::int32_t, const BandStrip& strip) {
            written += strip.height();
            if (progress) progress(static_cast<int>(nearest(static_cast<Real>(written) * 90 / layout.Height) + 10));
        },
        progress);
    return layout;
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string JsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

std::string ChartTitle(const ChartJob& job) {
    return "Latentra " LATENTRA_VERSION " \xC2\xB7 " + job.DpiText + " dpi \xC2\xB7 " + job.Date;
}

ChartJob ChartAround(const std::string& dpiText, std::int32_t lineWidth, std::int32_t dotWidth, std::int32_t shift) {
    const auto around = [](std::int32_t centre, std::initializer_list<std::int32_t> steps, std::int32_t low,
                           std::int32_t high) {
        std::vector<std::int32_t> values;
        for (const std::int32_t step : steps) {
            const std::int32_t v = std::clamp(centre + step, low, high);
            if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
        }
        return values;
    };
    ChartJob job;
    job.Width = "21";
    job.Height = "29.7";
    job.DpiText = dpiText;
    job.LineWidths = around(lineWidth, {-4, 0, 4}, 2, 255);
    job.DotWidths = around(dotWidth, {-1, 0, 1}, 1, 4096);
    job.Shifts = around(shift, {-1, 0, 1, 2}, 0, 255);
    return job;
}

void WriteChartLayout(const std::filesystem::path& file, const ChartLayout& layout, const ChartJob& job) {
    const std::string text = ChartLayoutJson(layout, job);
    PendingFile pending(file, {job.Picture1, job.Picture2, job.Output});
    pending.stream().write(text.data(), text.size());
    pending.commit();
}

std::vector<std::string> ChartPatch::exportArgs(const std::string& dpiText) const {
    return {"--width", PrintWidth, "--height", PrintHeight, "--dpi", dpiText,
            "--line-width", std::to_string(LineWidth), "--dot-width", std::to_string(DotWidth),
            "--shift", std::to_string(Shift)};
}

std::vector<ChartPoint> RegistrationCentres(const ChartLayout& l) {
    const std::int32_t left = l.TrimLeft / 2, top = l.TrimTop / 2;
    const std::int32_t right = l.Width - (l.Width - l.TrimRight) / 2;
    const std::int32_t bottom = l.Height - (l.Height - l.TrimBottom) / 2;
    return {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
}

ChartLayout PlanChart(const ChartJob& job) {
    CheckList(job.LineWidths, "line width", 2, 255);
    CheckList(job.DotWidths, "dot width", 1, 4096);
    CheckList(job.Shifts, "shift", 0, 255);
    if (job.Picture1.empty() && job.Text1.empty()) throw Error("Picture 1 is required");
    if (job.Mode == ExportMode::DotMode && job.Picture2.empty() && job.Text2.empty())
        throw Error("Picture 2 is required in dot mode");

    ChartLayout l;
    l.Dpi = toFixed4(parseReal(job.DpiText, kSeparator));
    CheckResolution(l.Dpi);
    const Scale s{static_cast<Real>(l.Dpi) / 10000};
    const Real width = parseReal(job.Width, kSeparator) / 2.54 * s.dpi;
    const Real height = parseReal(job.Height, kSeparator) / 2.54 * s.dpi;
    if (!(width < std::numeric_limits<std::int32_t>::max()) || !(height < std::numeric_limits<std::int32_t>::max())) {
        throw Error("The chart is too large: at most 2147483647 pixels a side");
    }
    l.Width = Pixels(width);
    l.Height = Pixels(height);

    // 7 pt type keeps labels legible on any press; the marks are 0.1 mm lines in a 10 mm margin.
    l.TextHeight = std::max(s.pt(7), 8);
    l.MarkThickness = std::max(s.mm(0.1), 1);
    const std::int32_t margin = RoundUp8(std::max(s.mm(10), 16));
    const std::int32_t gutter = RoundUp8(std::max(s.mm(3), 8));
    const std::int32_t labelRows = l.TextHeight * 2;
    const std::int32_t titleRows = l.TextHeight * 3;
    l.TrimLeft = margin;
    l.TrimTop = margin;
    l.TrimRight = l.Width - margin;
    l.TrimBottom = l.Height - margin;
    l.RegistrationRadius = std::max(margin / 4, 3);
    l.TitleX = margin;
    l.TitleY = margin;

    const auto columns = static_cast<std::int32_t>(job.Shifts.size());
    const auto rows = static_cast<std::int32_t>(job.LineWidths.size() * job.DotWidths.size());
    const std::int64_t usableWidth = std::int64_t{l.Width} - 2 * margin - std::int64_t{columns - 1} * gutter;
    const std::int64_t usableHeight =
        std::int64_t{l.Height} - 2 * margin - titleRows - std::int64_t{rows} * labelRows - std::int64_t{rows - 1} * gutter;
    const std::int32_t boxWidth = static_cast<std::int32_t>(std::max<std::int64_t>(usableWidth / columns, 0)) / 8 * 8;
    const std::int32_t boxHeight = static_cast<std::int32_t>(std::max<std::int64_t>(usableHeight / rows, 0));
    const std::int32_t widest = *std::max_element(job.LineWidths.begin(), job.LineWidths.end());
    if (boxWidth < 2 * widest || boxHeight < 2 * widest) {
        throw Error("The chart is too small for " + std::to_string(rows) + " x " + std::to_string(columns) +
                    " patches at this resolution: enlarge it or give fewer values");
    }
    CellGrid sheet;
    sheet.Pitch = 1;
    sheet.Columns = sheet.OutputWidth = l.Width;
    sheet.Rows = sheet.OutputHeight = l.Height;
    CheckGridLimits(sheet);
    PlainTiffFormat().CheckLimits(ArtworkHeader{l.Width, l.Height, l.Dpi, job.Output.string()});

    // Labels take 7 pt where their column allows, down to 6 pt; narrower columns are refused, since
    // a label cut short names the wrong values.
    double widestLabel = 0;
    for (const std::int32_t lineWidth : job.LineWidths)
        for (const std::int32_t dotWidth : job.DotWidths)
            for (const std::int32_t shift : job.Shifts) {
                const TextLayout text(PatchLabel(l.Dpi, lineWidth, dotWidth, shift), kDefaultTextFont, l.TextHeight);
                widestLabel = std::max(widestLabel, text.ink().width());
            }
    if (widestLabel > boxWidth) {
        const auto fitting = static_cast<std::int32_t>(std::floor(l.TextHeight * boxWidth / widestLabel));
        if (fitting < s.pt(6)) {
            throw Error("The chart's columns are too narrow for their labels: make the chart wider or give fewer shifts");
        }
        l.TextHeight = fitting;
    }

    // A patch's print size in whole hundredths of a centimetre, the largest whose grid fits its box.
    const auto hundredths = [&](std::int32_t pixels) {
        return static_cast<std::int64_t>(std::floor(static_cast<Real>(pixels) / s.dpi * 254));
    };
    std::int32_t y = margin + titleRows;
    for (const std::int32_t lineWidth : job.LineWidths) {
        const std::string lpi = FormatLpi(l.Dpi, lineWidth, kSeparator);
        std::int64_t w = hundredths(boxWidth), h = hundredths(boxHeight);
        CellGrid grid;
        for (;;) {
            grid = DeriveCellGrid(lpi, FormatCentimetres(w), FormatCentimetres(h), lineWidth, kSeparator);
            if (grid.OutputWidth > boxWidth) --w;
            else if (grid.OutputHeight > boxHeight) --h;
            else break;
        }
        if (grid.Columns < 1 || grid.Rows < 1) {
            throw Error("The chart's patches are too small for line width " + std::to_string(lineWidth));
        }
        for (const std::int32_t dotWidth : job.DotWidths) {
            for (std::int32_t c = 0; c < columns; ++c) {
                ChartPatch p;
                p.X = margin + c * (boxWidth + gutter);
                p.Y = y;
                p.Width = grid.OutputWidth;
                p.Height = grid.OutputHeight;
                p.LineWidth = lineWidth;
                p.DotWidth = dotWidth;
                p.Shift = job.Shifts[static_cast<std::size_t>(c)];
                p.PrintWidth = FormatCentimetres(w);
                p.PrintHeight = FormatCentimetres(h);
                p.Lpi = lpi;
                p.Grid = grid;
                p.Label = PatchLabel(l.Dpi, lineWidth, dotWidth, p.Shift);
                p.LabelX = p.X;
                p.LabelRight = p.X + boxWidth;
                p.LabelY = y + grid.OutputHeight + l.TextHeight / 3;
                CheckJobLimits(PatchJob(job, l, p));
                l.Patches.push_back(std::move(p));
            }
            y += boxHeight + labelRows + gutter;
        }
    }
    return l;
}

ChartLayout WriteChart(const ChartJob& job, const ProgressCallback& progress) {
    return WriteSheet(job, progress, [&](ChartLayout& layout, const PatchRow& row, SheetFile& file, SheetMarks& marks) {
        WritePatchRow(job, layout, row, file, marks);
    });
}

ChartLayout WriteChartDecoder(const ChartJob& job, FilmAxis axis, const ProgressCallback& progress) {
    return WriteSheet(job, progress, [&](ChartLayout& layout, const PatchRow& row, SheetFile& file, SheetMarks& marks) {
        WriteFilmRow(layout, row, axis, file, marks);
    });
}

std::string ChartLayoutJson(const ChartLayout& layout, const ChartJob& job) {
    std::string out = "{\"width\": " + std::to_string(layout.Width) + ", \"height\": " +
                      std::to_string(layout.Height) + ", \"dpi\": ";
    AppendJsonString(out, job.DpiText);
    out += ", \"trim\": [" + std::to_string(layout.TrimLeft) + ", " + std::to_string(layout.TrimTop) + ", " +
           std::to_string(layout.TrimRight) + ", " + std::to_string(layout.TrimBottom) + "], \"registration\": [";
    const std::vector<ChartPoint> centres = RegistrationCentres(layout);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        out += (i == 0 ? "[" : ", [") + std::to_string(centres[i].X) + ", " + std::to_string(centres[i].Y) + "]";
    }
    out += "], \"text_height\": " + std::to_string(layout.TextHeight) + ", \"patches\": [";
    for (std::size_t i = 0; i < layout.Patches.size(); ++i) {
        const ChartPatch& p = layout.Patches[i];
        out += i == 0 ? "\n  {" : ",\n  {";
        out += "\"x\": " + std::to_string(p.X) + ", \"y\": " + std::to_string(p.Y) +
               ", \"width\": " + std::to_string(p.Width) + ", \"height\": " + std::to_string(p.Height) +
               ", \"line_width\": " + std::to_string(p.LineWidth) + ", \"dot_width\": " +
               std::to_string(p.DotWidth) + ", \"shift\": " + std::to_string(p.Shift) + ", \"lpi\": " + p.Lpi +
               ", \"contrast\": " + JsonNumber(p.Contrast);
        if (job.Mode == ExportMode::DotMode) out += ", \"contrast2\": " + JsonNumber(p.Contrast2);
        out += ", \"label\": ";
        AppendJsonString(out, p.Label);
        out += ", \"label_x\": " + std::to_string(p.LabelX) + ", \"label_y\": " + std::to_string(p.LabelY) +
               ", \"label_right\": " + std::to_string(p.LabelRight);
        out += ", \"export_args\": [";
        const std::vector<std::string> args = p.exportArgs(job.DpiText);
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (k != 0) out += ", ";
            AppendJsonString(out, args[k]);
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

}  // namespace latentra
