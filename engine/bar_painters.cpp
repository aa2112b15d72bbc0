// The line-mode painters. Where the cells leave room between bars, every output word is the OR
// of ready masks of the bars that can reach it; otherwise bars no wider than a word are drawn
// into a row of 64-bit words, one mask operation per bar, and wider ones as runs of bytes. The
// bar row is drawn once per row of cells and shown as every bar row of the band; a row of cells
// whose shifts are the row above's is not drawn again.
#include "bar_painters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "band_pipeline.h"
#include "bit_rows.h"
#include "mark_stamps.h"
#include "shift_blocks.h"
#include "start_bits.h"
#include "word_schedule.h"

namespace latentra::raster {

namespace {

// Line mode, marks no wider than a word. Bars are drawn into one word row and kept in two
// registers: from column 1 on a bar starts at most one pixel left of the cell's left edge
// plus its neighbour's shift, so the bars move rightwards and each word is finished once.
class WordBarPainter {
public:
    WordBarPainter(const CellGrid& grid, const MarkRow& body, std::int64_t reach)
        : words_(grid.OutputWidth, reach, 1), fill_(body.FillMask), inner_(body.InnerMask) {}

    // The state of one row while its bars are drawn; a local of the drawing loop, so that
    // it lives in registers.
    struct Row {
        std::uint64_t* words;
        std::uint64_t fill;
        std::uint64_t inner;
        std::size_t at = 0;       // index of the word held in first
        std::uint64_t first = 0;  // words at and at + 1 of the row
        std::uint64_t second = 0;

        void bar(std::int64_t x) {
            const std::int64_t bit = kMargin + x - 1;  // x >= 0, so bit >= 63
            const auto word = static_cast<std::size_t>(bit) >> 6;
            if (word < at) {  // only column 1 can start left of column 0's bar
                words[at] = first;
                words[at + 1] = second;
                at = word;
                first = words[at];
                second = words[at + 1];
            }
            while (at < word) {
                words[at] = first;
                first = second;
                second = words[at + 2];
                ++at;
            }
            applyMark(first, second, bit, fill, inner);
        }

        // A bar that starts in the held word or the next one: the words move on without a
        // branch, since how often they do follows the picture.
        void nearBar(std::int64_t x) {
            const std::int64_t bit = kMargin + x - 1;
            const std::size_t move = (static_cast<std::size_t>(bit) >> 6) - at;  // 0 or 1
            const std::uint64_t take = std::uint64_t{0} - move;                     // all ones on a move
            words[at] = first;
            const std::uint64_t next = words[at + 2];
            first = (second & take) | (first & ~take);
            second = (next & take) | (second & ~take);
            at += move;
            applyMark(first, second, bit, fill, inner);
        }
    };

    Row begin(BandStrip&) {
        words_.clear(0, 1);
        return Row{words_.row(0), fill_, inner_};
    }
    void finish(const Row& row, BandStrip& strip) {
        row.words[row.at] = row.first;
        row.words[row.at + 1] = row.second;
        words_.pack(0, strip.row(0).data(), strip.rowBytes());
    }

private:
    WordRows words_;
    std::uint64_t fill_;
    std::uint64_t inner_;
};

// Line mode, bars wider than a word: runs of bits straight into the strip's first row.
class RunBarPainter {
public:
    explicit RunBarPainter(const MarkRow& body) : body_(body) {}
    struct Row {
        RowView row;
        const MarkRow* body;
        void bar(std::int64_t x) { drawMarkRow(row, x - 1, *body); }
        void nearBar(std::int64_t x) { bar(x); }
    };
    Row begin(BandStrip& strip) {
        const RowView row{strip.row(0).data(), strip.width()};
        std::memset(row.Bits, 0, strip.rowBytes());
        return Row{row, &body_};
    }
    void finish(const Row&, BandStrip&) {}

private:
    MarkRow body_;
};

// The bars of one row, left to right. Works on a local copy of the row's state, which
// nothing else can reach, so that its words stay in registers.
template <class Row>
void drawBars(Row& target, const std::uint8_t* shifts, std::size_t count, std::int64_t pitch) {
    Row row = target;
    // With cells narrower than a word, from column 2 on a bar starts less than a word after
    // its left neighbour (column 1 may start left of column 0's bar).
    const std::size_t full = pitch < 64 ? std::min<std::size_t>(2, count) : count;
    std::size_t j = 0;
    std::int64_t cell = 0;
    for (; j < full; ++j, cell += pitch) row.bar(cell + shifts[j]);
    for (; j < count; ++j, cell += pitch) row.nearBar(cell + shifts[j]);
    target = row;
}

// Line mode, bars no wider than a word that overlap their neighbours. From column 1 on, the
// boxes start at non-decreasing pixels (a bar starts at most one pixel left of its neighbour's
// start plus the pitch), so each pixel is decided by the latest box covering it, which is the
// box with the nearest start at or left of it: ink if that start lies 1 to W - 2 pixels before
// it (W the box width), background if 0 or W - 1, and column 0's bar beneath where no later
// box reaches. The starts are set as one bit each; every output word is then a few shifted ORs
// of the start bits over the last W positions, whatever the number of bars in the word.
class StartBarPainter {
public:
    static bool fits(std::int64_t dotWidth) { return dotWidth >= 0 && dotWidth + 2 <= kWordMarkLimit; }

    // vector: set the starts with the vector kernel where the processor has it and the cells
    // and shifts suit it.
    StartBarPainter(const CellGrid& grid, const MarkRow& body, std::int64_t dotWidth, std::int64_t reach,
                    std::int64_t largestShift, bool vector)
        : pitch_(grid.Pitch),
          columns_(grid.Columns),
          width_(grid.OutputWidth),
          side_(dotWidth + 2),
          fill_(body.FillMask),
          inner_(body.InnerMask),
          starts_(static_cast<std::size_t>((kMargin + std::max<std::int64_t>(width_, reach)) / 64 + 3), 0) {
        tail_ = width_ % 64 == 0 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (width_ % 64));
        const std::int64_t candidates = largestShift / pitch_ + 1;
        if (vector && VectorStartsBuilt() && pitch_ <= 16 && candidates <= kMostCandidates) candidates_ = candidates;
    }

    // The bytes past the last column the vector kernel reads (0: none).
    std::size_t rowsTail() const { return candidates_ > 0 ? static_cast<std::size_t>(64 / pitch_ + 48) : 0; }

    // shift0: column 0's shift; shifts: the row's shifts side by side (LineShifts' rows).
    void draw(std::uint8_t shift0, const std::uint8_t* shifts, std::uint8_t* row) {
        std::uint64_t* starts = starts_.data();
        std::fill(starts_.begin(), starts_.end(), 0);
        // Column 0 alone, as the bar beneath: its box lies within the first few words.
        std::uint64_t first[8] = {};
        const std::int64_t bit0 = kMargin + shift0 - 1;
        applyMark(first[bit0 >> 6], first[(bit0 >> 6) + 1], bit0, fill_, inner_);
        const std::size_t words = static_cast<std::size_t>((width_ + 63) / 64);
        if (candidates_ > 0)
            VectorStarts(shifts, nullptr, pitch_, candidates_, 1, 4 * words, starts + 1, 0);
        else
            setStarts(shifts);
        for (std::size_t q = 0; q < words; ++q) {
            const std::size_t m = q + 1;  // the word of pixels 64q to 64q + 63, margin counted
            const Wide pair = (static_cast<Wide>(starts[m - 1]) << 64) | starts[m];
            const std::uint64_t covered = window(pair, 0, side_);
            const std::uint64_t ink = window(pair, 1, side_ - 2) & ~starts[m];
            std::uint64_t word = ((m < 8 ? first[m] : 0) & ~covered) | ink;
            if (q + 1 == words) word &= tail_;
            storeBigEndian(row + 8 * q, word);
        }
    }

private:
    __extension__ typedef unsigned __int128 Wide;

    static constexpr std::int64_t kMostCandidates = kMostStartCandidates;

    // One start after another: a bar's box starts at Pitch x j + shift - 1.
    void setStarts(const std::uint8_t* shifts) {
        std::uint64_t* starts = starts_.data();
        // The starts move rightwards, so each word of them is gathered in a register.
        // Locals, which the stores into the starts cannot touch, so they stay in registers.
        const std::int64_t pitch = pitch_;
        const std::int64_t columns = columns_;
        std::size_t at = static_cast<std::size_t>(kMargin + pitch - 1) >> 6;
        std::uint64_t held = 0;
        std::int64_t cell = kMargin + pitch - 1;
        const std::uint8_t* shift = shifts + 1;
        for (std::int64_t j = 1; j < columns; ++j, cell += pitch, ++shift) {
            const auto bit = static_cast<std::size_t>(cell + *shift);
            // Without a branch, since how often the word moves on follows the picture: the held
            // word is stored every time and started afresh when the start lies past it.
            const std::size_t word = bit >> 6;
            starts[at] = held;
            held &= std::uint64_t{word != at} - 1;
            at = word;
            held |= std::uint64_t{1} << (63 - (bit & 63));
        }
        starts[at] = held;
    }

    // The positions of the low word at which some start lies a to a + length - 1 pixels
    // before: the pair's bits ORed over that many shifts, in doubling steps.
    static std::uint64_t window(Wide pair, std::int64_t a, std::int64_t length) {
        if (length <= 0) return 0;
        std::int64_t span = 1;
        while (span * 2 <= length) span *= 2;
        Wide spread = pair;
        for (std::int64_t s = 1; s < span; s *= 2) spread |= spread >> s;
        return static_cast<std::uint64_t>((spread >> a) | (spread >> (a + length - span)));
    }

    std::int64_t pitch_;
    std::int64_t columns_;
    std::int64_t width_;
    std::int64_t side_;
    std::uint64_t fill_;
    std::uint64_t inner_;
    std::vector<std::uint64_t> starts_;  // one bit at each box start of columns 1 and on
    std::uint64_t tail_ = 0;
    std::int64_t candidates_ = 0;  // columns a pixel looks back over; 0: one start after another
};

// Line mode where no bar's box can meet an earlier bar's ink, past the first few columns:
// neighbours from column 2 on differ by at most one pixel of shift, so with the pitch two
// pixels wider than the bar their boxes at most touch outline to outline, and an outline that
// falls only on background clears nothing. Those bars are simply added: every output word is
// the OR of ready masks for the bars that can reach it, one lookup each. Column 0 is not
// limited and column 1 is limited against entry 0 rather than column 0, so the columns within
// reach of column 0 are drawn in full, outline and all.
class ApartBarPainter {
public:
    static bool fits(std::int64_t pitch, std::int64_t dotWidth) {
        return dotWidth >= 0 && pitch >= dotWidth + 2;
    }

    ApartBarPainter(const CellGrid& grid, std::int32_t dotWidth, std::int64_t largestShift)
        : pitch_(grid.Pitch),
          width_(grid.OutputWidth),
          body_(makeBarStamp(dotWidth).Body),
          full_(std::min<std::int64_t>(grid.Columns,
                                       std::max<std::int64_t>(2, (largestShift + dotWidth) / pitch_ + 1))),
          schedule_(width_, pitch_, grid.Columns, largestShift + dotWidth, full_) {
        // The shifts past the last column are read as they are, up to 255.
        const std::int64_t size = schedule_.indexLimit(pitch_, 255);
        for (std::int64_t index = 0; index < size; ++index) {
            const std::int64_t begin = std::clamp<std::int64_t>(index - schedule_.Bias, 0, 64);
            const std::int64_t end = std::clamp<std::int64_t>(index - schedule_.Bias + dotWidth, 0, 64);
            masks_.push_back(end - begin == 64 ? ~std::uint64_t{0} : wordMask(begin, end));
        }
        tail_ = width_ % 64 == 0 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (width_ % 64));
    }

    std::size_t readColumns() const { return schedule_.readColumns(); }
    // Bars looked up for each word.
    std::int64_t slots() const { return schedule_.Slots; }

    // shift0: column 0's shift; shifts: the row's shifts side by side (LineShifts' rows).
    void draw(std::uint8_t shift0, const std::uint8_t* shifts, std::uint8_t* row) const {
        // Most cells give a handful of bars per word: a fixed count unrolls the lookups.
        switch (schedule_.Slots) {
            case 1: addBars<1>(shifts, row); break;
            case 2: addBars<2>(shifts, row); break;
            case 3: addBars<3>(shifts, row); break;
            case 4: addBars<4>(shifts, row); break;
            case 5: addBars<5>(shifts, row); break;
            case 6: addBars<6>(shifts, row); break;
            case 7: addBars<7>(shifts, row); break;
            case 8: addBars<8>(shifts, row); break;
            default: addBars<0>(shifts, row); break;
        }
        const RowView view{row, width_};
        drawMarkRow(view, shift0 - 1, body_);
        for (std::int64_t j = 1; j < full_; ++j) drawMarkRow(view, j * pitch_ + shifts[j] - 1, body_);
    }

private:
    // Slots of 0: as many as slots_ says.
    template <std::size_t Slots>
    void addBars(const std::uint8_t* shifts, std::uint8_t* row) const {
        const std::size_t words = schedule_.First.size();
        const std::size_t slots = Slots != 0 ? Slots : static_cast<std::size_t>(schedule_.Slots);
        const auto pitch = static_cast<std::size_t>(pitch_);
        // Locals, which the stores into the row cannot touch, so they stay in registers.
        const std::size_t* first = schedule_.First.data();
        const std::size_t* base = schedule_.Base.data();
        const std::uint64_t* allMasks = masks_.data();
        for (std::size_t q = 0; q < words; ++q) {
            const std::uint8_t* column = shifts + first[q];
            const std::uint64_t* masks = allMasks + base[q];
            std::uint64_t word = 0;
            for (std::size_t i = 0; i < slots; ++i) word |= masks[i * pitch + column[i]];
            if (q + 1 == words) word &= tail_;
            storeBigEndian(row + 8 * q, word);
        }
    }

    std::int64_t pitch_;
    std::int64_t width_;
    MarkRow body_;
    std::int64_t full_;  // columns drawn in full, outline and all
    WordSchedule schedule_;
    std::vector<std::uint64_t> masks_;  // [start in the word + Bias]: the bar's pixels there
    std::uint64_t tail_ = 0;  // the pixels of the last word that lie within the row
};


// Each row of cells: drawRow(shift0, shifts, strip) draws one row of bars into the strip's top
// row from column 0's shift and the row's shifts side by side, and the other bar rows are
// shown as that one. Row k of a block: column 0 at Across[k], the rest in AcrossRows.
template <class DrawRow>
void paintRow(const CellGrid& grid, const ShiftBlockCopy& block, std::size_t k, BandStrip& strip, DrawRow& drawRow) {
    // Every bar row is alike; a Pitch of 4k + 1 leaves the strip's last row empty.
    const auto barRows =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, grid.Pitch));
    // The bar rows are shown as the first, the rest as blank: nothing is copied down the band.
    if (barRows > 0) drawRow(block.Across[k], block.AcrossRows.data() + k * block.RowStride + kRowLead, strip);
    for (std::int32_t y = 1; y < barRows; ++y) strip.showRowAs(y, 0);
    for (std::int32_t y = std::max(barRows, 1); y < grid.Pitch; ++y) strip.showBlank(y);
}

// The painters that draw bar by bar take the row's shifts side by side.
template <class BarPainter>
PaintRow barByBar(const CellGrid& grid, std::shared_ptr<BarPainter> painter) {
    auto shifts = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(grid.Columns));
    return [grid, painter, shifts](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
        const auto columns = static_cast<std::size_t>(grid.Columns);
        auto drawRow = [&](std::uint8_t shift0, const std::uint8_t* side, BandStrip& target) {
            (*shifts)[0] = shift0;
            std::copy(side + 1, side + columns, shifts->begin() + 1);
            auto row = painter->begin(target);
            drawBars(row, shifts->data(), columns, grid.Pitch);
            painter->finish(row, target);
        };
        paintRow(grid, block, k, strip, drawRow);
    };
}

}  // namespace

bool BarPainterFits(Painter painter, const RenderInputs& inputs) {
    const std::int64_t side = std::int64_t{inputs.DotWidth} + 2;
    switch (painter) {
        case Painter::Auto: return true;
        case Painter::ApartBars: return ApartBarPainter::fits(inputs.Grid.Pitch, inputs.DotWidth);
        case Painter::StartBars: return StartBarPainter::fits(inputs.DotWidth);
        case Painter::WordBars: return inputs.DotWidth >= 0 && side <= kWordMarkLimit;
        case Painter::RunBars: return inputs.DotWidth >= 0;
        default: return false;
    }
}

Painter PickBarPainter(const RenderInputs& inputs) {
    if (BarPainterFits(Painter::ApartBars, inputs)) return Painter::ApartBars;
    if (BarPainterFits(Painter::StartBars, inputs)) return Painter::StartBars;
    return Painter::RunBars;
}

void PaintLines(const RenderInputs& inputs, const ColumnWindows& windows, SampleRows& picture, Painter painter,
                bool vector, int workers, const ConsumeRow& consume) {
    // The line shifts' lanes take the carry of whole blocks of kBlockRows rows.
    if (windows.blockRows() != kBlockRows) throw std::invalid_argument("PaintLines: blocks of fewer rows than the lanes");
    const CellGrid whole = inputs.Grid;
    const bool windowed = windows.count() > 1;
    const ShiftTable shiftOf = MakeShiftTable(inputs.ShiftRange);
    const std::int64_t largest = *std::max_element(shiftOf.begin(), shiftOf.end());
    const BarStamp bar = makeBarStamp(inputs.DotWidth);
    const std::int32_t dotWidth = inputs.DotWidth;
    // The farthest pixel a bar's box can reach: the last cell, the largest shift, the box.
    auto reachOf = [largest, dotWidth](const CellGrid& grid) {
        return (std::int64_t{grid.Columns} - 1) * grid.Pitch + largest + std::max<std::int64_t>(dotWidth, 0) + 2;
    };
    MakePaintRow makePainter;
    switch (painter) {
        case Painter::ApartBars:
            makePainter = [largest, dotWidth](const CellGrid& grid) {
                // Its tables are only read while drawing.
                auto apart = std::make_shared<const ApartBarPainter>(grid, dotWidth, largest);
                return PaintRow([grid, apart](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                    auto drawRow = [&](std::uint8_t shift0, const std::uint8_t* shifts, BandStrip& target) {
                        apart->draw(shift0, shifts, target.row(0).data());
                    };
                    paintRow(grid, block, k, strip, drawRow);
                });
            };
            break;
        case Painter::StartBars:
            makePainter = [bar, reachOf, largest, vector, dotWidth](const CellGrid& grid) {
                auto starts = std::make_shared<StartBarPainter>(grid, bar.Body, dotWidth, reachOf(grid), largest, vector);
                return PaintRow([grid, starts](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                    auto drawRow = [&](std::uint8_t shift0, const std::uint8_t* shifts, BandStrip& target) {
                        starts->draw(shift0, shifts, target.row(0).data());
                    };
                    paintRow(grid, block, k, strip, drawRow);
                });
            };
            break;
        case Painter::WordBars:
            makePainter = [bar, reachOf](const CellGrid& grid) {
                return barByBar(grid, std::make_shared<WordBarPainter>(grid, bar.Body, reachOf(grid)));
            };
            break;
        case Painter::RunBars:
            makePainter = [bar](const CellGrid& grid) { return barByBar(grid, std::make_shared<RunBarPainter>(bar.Body)); };
            break;
        default: throw std::invalid_argument("PaintLines: not a line-mode painter");
    }
    // What the shifts of a grid are laid out for: the columns the ready masks read, and the
    // bytes past the last column the start bits' kernel reads.
    struct Layout {
        std::size_t ReadColumns = 0;
        std::size_t RowsTail = 0;
        std::int64_t Slots = 0;
    };
    auto layoutOf = [&](const CellGrid& grid) {
        Layout layout;
        layout.ReadColumns = static_cast<std::size_t>(grid.Columns);
        if (painter == Painter::ApartBars) {
            const ApartBarPainter apart(grid, dotWidth, largest);
            layout.ReadColumns = apart.readColumns();
            layout.Slots = apart.slots();
        } else if (painter == Painter::StartBars) {
            const StartBarPainter probe(grid, bar.Body, dotWidth, reachOf(grid), largest, vector);
            layout.RowsTail = probe.rowsTail();
        }
        return layout;
    };
    const ColumnWindow first = windows.at(0);
    const Layout firstLayout = layoutOf(first.Grid);
    // The painting thread's shifts are made for the widest window, so that preparing a block
    // allocates nothing (a window narrower than the widest leaves some unused).
    CellGrid widest = whole;
    widest.Columns = windows.mostColumns();
    widest.OutputWidth = widest.Columns * widest.Pitch;
    const Layout widestLayout = windowed ? layoutOf(widest) : firstLayout;
    const auto widestColumns = static_cast<std::size_t>(widest.Columns);
    const std::size_t widestStride =
        LineShifts::rowStrideFor(widestColumns, widestLayout.ReadColumns, widestLayout.RowsTail);
    // Windows of a single block each may repeat the window before (cells far narrower than the
    // picture's pixels): the strips of the last window painted are kept for them. Not where
    // the ready masks draw a window in a few words a cell: a window kept is prepared on the
    // caller's thread at its turn, and the windows after it wait there for its carry, which
    // cost the widest artwork at line width 12 a tenth more time than painting them all ahead.
    const bool keepWindow = windowed && static_cast<std::size_t>(whole.Rows) <= kBlockRows &&
                            (painter != Painter::ApartBars || firstLayout.Slots > kUnrolledSlots);
    if (workers < 0) {
        const std::size_t bandBytes =
            (static_cast<std::size_t>(first.Grid.OutputWidth) + 7) / 8 * static_cast<std::size_t>(whole.Pitch);
        // A block keeps its rows of samples, at most one a row of cells where no row repeats
        // the one above; a painting thread the rows of shifts side by side it lends its blocks.
        const auto columns = static_cast<std::size_t>(first.Grid.Columns);
        const std::size_t rows = std::min<std::size_t>(kBlockRows, static_cast<std::size_t>(whole.Rows));
        const std::size_t blockBytes = rows * columns + 64;
        const std::size_t workerBytes = kBlockRows * widestStride;
        if (windowed) {
            // Windows are painted on workers whatever the painter, so that the caller's thread
            // only reads samples and hands strips to the sink. A worker keeps the shifts' edges
            // of a window or two besides its own shifts.
            const std::size_t keptBytes = keepWindow ? bandBytes * rows : 0;
            workers = WindowWorkers(bandBytes, whole.Rows, blockBytes, workerBytes + kBlockRows * columns,
                                    inputs.SinkBytes, keptBytes);
        } else {
            // Painting ahead pays where every bar is visited, and where each word looks up more
            // bars than the unrolled lookups take (narrow cells); otherwise the ready masks draw
            // faster than the strips travel between cores.
            const bool ahead = painter != Painter::ApartBars || firstLayout.Slots > kUnrolledSlots;
            workers = ahead ? PipelineWorkers(bandBytes, whole.Rows, blockBytes, workerBytes, inputs.SinkBytes) : 0;
        }
    }

    // Each window in flight has its shifts (and, in pieces, its columns of the picture); the
    // ring outlasts the blocks in flight, so a window is set up again only once none of its
    // blocks is (drawn block by block, it holds every window).
    struct WindowShifts {
        ColumnWindow Window;
        std::optional<PartRows> Rows;
        std::optional<LineShifts> Shifts;
        std::vector<std::uint8_t> Guess;  // what a window of a single block guesses is carried in
        std::size_t RowStride = 0;
    };
    std::vector<WindowShifts> ring(windows.windowsKept(workers));
    WindowCarries carries(whole.Rows, static_cast<std::size_t>(std::max(workers, 0)) + 2);
    const bool guessing = static_cast<std::size_t>(whole.Rows) <= kBlockRows;
    // The next window's chain goes on from this one's.
    auto carryOut = [&carries](const ShiftBlockCopy& block, const ColumnWindow& window) {
        if (window.CarryColumn < 0) return;
        std::uint8_t* out = carries.out(block.Window) + block.Top;
        const auto column = static_cast<std::size_t>(window.CarryColumn);
        for (std::size_t k = 0; k < block.Rows; ++k)
            out[k] = column == 0 ? block.Across[k] : block.AcrossRows[k * block.RowStride + kRowLead + column];
    };
    // The window before's grid and samples as runs, for keepWindow: a window alike in both and
    // carrying in the same shifts works out the same shifts and draws the same rows of its own
    // (which of its pixels are shown is the sink's), and hands on what the window before did.
    struct Before {
        bool Valid = false;
        ColumnWindow Window;
        std::vector<SampleRun> Runs;
        std::vector<std::uint32_t> RunStarts;
    } before;
    const auto likeBefore = [&](const ColumnWindow& window, const ShiftBlockCopy& block, bool asRuns) {
        const bool alike = before.Valid && asRuns && window.Carried && before.Window.Carried &&
                           window.Grid == before.Window.Grid && window.CarryColumn == before.Window.CarryColumn &&
                           block.Runs == before.Runs && block.RunStarts == before.RunStarts;
        before.Valid = asRuns;
        before.Window = window;
        if (asRuns) {
            before.Runs = block.Runs;
            before.RunStarts = block.RunStarts;
        }
        return alike;
    };
    CellGrid layoutGrid = first.Grid;
    Layout layout = firstLayout;
    const ProduceBlock produce = [&](std::int32_t top, std::size_t rows, ShiftBlockCopy& block) {
        WindowShifts& at = ring[block.Window % ring.size()];
        if (block.Index == 0) {
            at.Window = windows.at(block.Window);
            const CellGrid& grid = at.Window.Grid;
            if (!(grid == layoutGrid)) {
                layout = layoutOf(grid);
                layoutGrid = grid;
            }
            SampleRows* source = &picture;
            at.Rows.reset();
            if (windowed) source = &at.Rows.emplace(picture, at.Window.First, grid.Columns);
            at.Shifts.reset();
            // A window of a single block has one block at work at a time: the fewest edges kept.
            at.Shifts.emplace(*source, shiftOf, inputs.ShiftRange, vector, layout.ReadColumns,
                              windowed && guessing ? 0 : WindowEdgeThreads(windows, workers));
            // A window of one block works its chain out from a guess and mends it once the
            // window to its left has carried in (LineShifts::repair); taller ones wait for it.
            if (at.Window.Carried) {
                if (guessing) at.Guess.assign(static_cast<std::size_t>(whole.Rows) + 2 * kBlockRows, 0);
                at.Shifts->carryIn(guessing ? at.Guess.data() : carries.in(block.Window));
            }
            at.RowStride = at.Shifts->rowStride(layout.RowsTail);
        }
        // In windows the samples come as runs where the picture gives them so, laid out by the
        // painting thread.
        bool asRuns = true;
        if (!windowed || !at.Rows->readRuns(top, static_cast<std::int32_t>(rows), block.Runs, block.RunStarts)) {
            asRuns = false;
            block.Runs.clear();
            at.Shifts->read(top, rows, block.Samples, block.SampleRowOf);
        }
        block.RowStride = at.RowStride;
        if (keepWindow) block.LikeWindowBefore = likeBefore(at.Window, block, asRuns);
    };
    const MakePrepare makePrepare = [&](ShiftBlockCopy& own) {
        // Column 0 of each row, and the rows side by side.
        own.Across.resize(kBlockRows);
        own.AcrossRows.resize(widestStride * kBlockRows);
        return PrepareBlock([&](ShiftBlockCopy& block) {
            if (block.LikeWindowBefore && carries.carriesAsBefore(block.Window, block.Index, block.Top, block.Rows)) {
                // The window before's rows, and what it handed on this one hands on: what the
                // window before was given, which this one's place in the carries still holds.
                block.RepeatsWindow = true;
                auto handOn = [] {};
                carries.mendInOrder(block.Window, block.Index, handOn);
                return;
            }
            WindowShifts& at = ring[block.Window % ring.size()];
            LineShifts& shifts = *at.Shifts;
            if (!block.Runs.empty()) shifts.layOut(block.Runs, block.RunStarts, block.Rows, block.Samples, block.SampleRowOf);
            if (block.AcrossRows.size() < block.RowStride * kBlockRows) block.AcrossRows.resize(block.RowStride * kBlockRows);
            const std::uint8_t* samples = LineShifts::samplesOf(block.Samples);
            const std::int32_t* rowOf = block.SampleRowOf.data();
            std::uint8_t* rows = block.AcrossRows.data();
            std::uint8_t* column0 = block.Across.data();
            const std::size_t stride = block.RowStride;
            if (!windowed) {
                shifts.compute(block.Index, block.Rows, samples, rowOf, rows, stride, column0);
            } else if (guessing) {
                // Worked out from a guess, mended in window order once the window to the left
                // has carried in, and the next window's carry handed on.
                if (at.Window.Carried) shifts.guessCarry(block.Rows, samples, rowOf, at.Guess.data());
                shifts.compute(block.Index, block.Rows, samples, rowOf, rows, stride, column0);
                auto mend = [&] {
                    if (at.Window.Carried)
                        shifts.repair(block.Rows, samples, rowOf, rows, stride, column0, at.Guess.data(),
                                      carries.in(block.Window) + block.Top);
                    carryOut(block, at.Window);
                };
                carries.mendInOrder(block.Window, block.Index, mend);
            } else {
                if (at.Window.Carried) carries.waitFor(block.Window, block.Index);
                shifts.compute(block.Index, block.Rows, samples, rowOf, rows, stride, column0);
                carryOut(block, at.Window);
                carries.publish(block.Window, block.Index);
            }
            // A row whose shifts are the row above's has its bars too: it is not painted again.
            block.RepeatsAbove = shifts.repeats(block.Rows, rows, stride, column0);
        });
    };
    RunWindowPipeline(
        windows.count(), [&windows, windowed, whole](std::size_t w) { return windowed ? windows.at(w).Grid : whole; },
        produce, makePrepare, makePainter, workers, consume, windows.blockByBlock(), kBlockRows, keepWindow);
}

}  // namespace latentra::raster
