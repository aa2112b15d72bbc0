// Rows of cells drawn in pieces: the bytes equal the whole bands', every pixel arrives once in
// the promised order, and no piece is larger than the plan lets it be.
#include "engine/band_pieces.h"

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"
#include "tests/support/cell_grids.h"

namespace latentra {
namespace {

using Image = std::vector<std::vector<std::uint8_t>>;  // [artwork row][byte]

class ImageSink final : public BandSink {
public:
    explicit ImageSink(const CellGrid& grid) : grid_(grid) {}
    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            image.emplace_back(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(row * grid_.Pitch + grid_.Pitch, static_cast<std::int32_t>(image.size()));
    }
    Image image;

private:
    CellGrid grid_;
};

// Lays every piece into an image, checking the order the contract promises and that no pixel
// comes twice or is left out.
class PieceImage final : public PieceSink {
public:
    PieceImage(const CellGrid& grid, const PiecePlan& plan)
        : grid_(grid),
          plan_(plan),
          image(static_cast<std::size_t>(grid.OutputHeight),
                std::vector<std::uint8_t>((static_cast<std::size_t>(grid.OutputWidth) + 7) / 8, 0)),
          seen_(static_cast<std::size_t>(grid.OutputHeight) * static_cast<std::size_t>(grid.OutputWidth), 0) {}

    void consumePiece(const BandPiece& piece) override {
        const BandStrip& strip = *piece.Strip;
        // Column pieces from the left, rows of cells down each, groups of rows down each row of cells.
        const std::int64_t expectedLeft = next_ / (std::int64_t{grid_.Rows} * groups()) * plan_.Width;
        const std::int64_t within = next_ % (std::int64_t{grid_.Rows} * groups());
        ASSERT_EQ(piece.Left, expectedLeft) << "piece " << next_;
        ASSERT_EQ(piece.Row, within / groups()) << "piece " << next_;
        ASSERT_EQ(piece.Top, within % groups() * plan_.Rows) << "piece " << next_;
        ASSERT_EQ(strip.width(), std::min<std::int64_t>(plan_.Width, grid_.OutputWidth - piece.Left));
        ASSERT_EQ(strip.height(), std::min(plan_.Rows, grid_.Pitch - piece.Top));
        ASSERT_EQ(piece.Left % 8, 0);
        ASSERT_EQ(piece.Y, std::int64_t{piece.Row} * grid_.Pitch + piece.Top);
        ++next_;
        largest = std::max(largest, strip.rowBytes() * static_cast<std::size_t>(strip.height()));
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const std::int64_t y = std::int64_t{piece.Row} * grid_.Pitch + piece.Top + k;
            const auto bytes = strip.row(k);
            auto& row = image[static_cast<std::size_t>(y)];
            std::copy(bytes.begin(), bytes.end(), row.begin() + piece.Left / 8);
            for (std::int64_t x = piece.Left; x < piece.Left + strip.width(); ++x)
                ++seen_[static_cast<std::size_t>(y * grid_.OutputWidth + x)];
            // The strip's padding bits, past its last pixel, are 0 as for every strip.
            if (strip.width() % 8 != 0) {
                EXPECT_EQ(bytes.back() & (0xFF >> (strip.width() % 8)), 0) << "row " << y;
            }
        }
    }

    void expectEveryPixelOnce() const {
        const auto once = std::count(seen_.begin(), seen_.end(), 1);
        EXPECT_EQ(once, static_cast<std::ptrdiff_t>(seen_.size()));
        EXPECT_EQ(next_, (grid_.OutputWidth + plan_.Width - 1) / plan_.Width * grid_.Rows * groups());
    }

private:
    std::int64_t groups() const { return (grid_.Pitch + plan_.Rows - 1) / plan_.Rows; }

    CellGrid grid_;
    PiecePlan plan_;

public:
    Image image;
    std::size_t largest = 0;

private:
    std::vector<std::uint8_t> seen_;
    std::int64_t next_ = 0;
};

SampleGrid randomGrid(std::mt19937& random, std::int32_t columns, std::int32_t rows) {
    SampleGrid grid{columns, rows, {}};
    // Runs of black and white with some grey, so that shifts climb and fall along rows and down columns.
    std::uniform_int_distribution<int> pick(0, 99);
    for (std::int64_t i = 0; i < std::int64_t{columns} * rows; ++i) {
        const int p = pick(random);
        grid.Samples.push_back(p < 45 ? 255 : p < 90 ? 0 : static_cast<std::uint8_t>(p * 2));
    }
    return grid;
}

// Two random pictures over `grid` (drawn from `random` in that order) and the inputs that draw
// them: bars from the first, dots from both. Not copied: the inputs point at the pictures.
struct RandomDesign {
    RandomDesign(std::mt19937& random, const CellGrid& grid, bool dots, std::int32_t dotWidth, std::int32_t range)
        : P1(randomGrid(random, grid.Columns, grid.Rows)), P2(randomGrid(random, grid.Columns, grid.Rows)) {
        Inputs.Grid = grid;
        Inputs.DotWidth = dotWidth;
        Inputs.ShiftRange = range;
        Inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        Inputs.Picture1 = &P1;
        Inputs.Picture2 = dots ? &P2 : nullptr;
    }
    RandomDesign(const RandomDesign&) = delete;
    RandomDesign& operator=(const RandomDesign&) = delete;

    SampleGrid P1, P2;
    RenderInputs Inputs;
};

struct PieceCase {
    const char* name;
    bool dots;
    std::int32_t pitch, dotWidth, range, columns, rows;
    std::int64_t pieceWidth;  // pixels, a multiple of 8
    std::int32_t groupRows;
};

class PiecesEqualBandsTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PiecesEqualBandsTest, GiveTheWholeBandsBytes) {
    const PieceCase& c = GetParam();
    const CellGrid grid = test::GridOf(c.pitch, c.columns, c.rows);
    std::mt19937 random(static_cast<unsigned>(c.pitch * 1000 + c.dotWidth * 10 + c.range));
    const RandomDesign design(random, grid, c.dots, c.dotWidth, c.range);
    const RenderInputs& inputs = design.Inputs;

    ImageSink bands(grid);
    RenderBands(inputs, bands);
    const PiecePlan plan{c.pieceWidth, c.groupRows};
    // On the caller's thread, and by threads that draw the words of each strip side by side; in
    // file order gathered from column windows, and mark by mark where nothing may be gathered.
    for (const std::size_t gathered : {kFileOrderBytes, std::size_t{0}})
        for (const int workers : {0, 3}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", " + std::to_string(gathered) + " bytes gathered");
            PieceImage pieces(grid, plan);
            RenderPieces(inputs, plan, pieces, workers, gathered);
            ASSERT_FALSE(HasFatalFailure());
            pieces.expectEveryPixelOnce();
            ASSERT_EQ(pieces.image.size(), bands.image.size());
            for (std::size_t y = 0; y < bands.image.size(); ++y) ASSERT_EQ(pieces.image[y], bands.image[y]) << "row " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, PiecesEqualBandsTest,
    ::testing::Values(
        // Pieces that cut cells and marks at every offset: 8-pixel pieces over 12-pixel cells.
        PieceCase{"lines_pitch12_pieces8", false, 12, 3, 3, 40, 6, 8, 12},
        PieceCase{"dots_pitch12_pieces8", true, 12, 3, 3, 40, 6, 8, 12},
        PieceCase{"lines_pitch12_pieces24_groups5", false, 12, 3, 3, 41, 5, 24, 5},
        PieceCase{"dots_pitch12_pieces24_groups5", true, 12, 10, 3, 41, 5, 24, 5},
        // Line widths 1, 2 and 3: several cells a byte, the chain carried across many pieces.
        PieceCase{"lines_pitch1", false, 1, 1, 3, 203, 9, 16, 1},
        PieceCase{"dots_pitch1", true, 1, 1, 3, 203, 9, 16, 1},
        PieceCase{"lines_pitch2", false, 2, 1, 3, 150, 8, 40, 2},
        PieceCase{"dots_pitch2", true, 2, 2, 4, 150, 8, 40, 1},
        PieceCase{"lines_pitch3", false, 3, 1, 5, 111, 7, 24, 3},
        PieceCase{"dots_pitch3", true, 3, 2, 5, 111, 7, 24, 2},
        // A pitch of 4k + 1 leaves the last strip row empty; widths no multiple of 8.
        PieceCase{"lines_pitch5_width_odd", false, 5, 2, 3, 29, 6, 16, 2},
        PieceCase{"dots_pitch13_width_odd", true, 13, 5, 3, 17, 4, 32, 13},
        // Marks wider than their cells, moved far: a piece's marks come from many cells left of it.
        PieceCase{"lines_bars_62_wider", false, 4, 66, 255, 90, 4, 64, 4},
        PieceCase{"lines_bars_wide_shift_range", false, 12, 74, 200, 60, 5, 40, 7},
        PieceCase{"dots_wide_shift_range", true, 12, 20, 255, 60, 5, 56, 3},
        PieceCase{"dots_wider_than_cells", true, 6, 40, 30, 70, 4, 32, 6},
        // Boxes wider than a word are drawn as runs of bytes rather than in words.
        PieceCase{"dots_wider_than_a_word", true, 30, 70, 20, 30, 3, 48, 30},
        PieceCase{"lines_wider_than_a_word", false, 30, 70, 20, 30, 3, 48, 30},
        // Pieces not on word boundaries, the last piece a few pixels wide.
        PieceCase{"lines_pieces72", false, 7, 3, 6, 73, 5, 72, 7},
        PieceCase{"dots_pieces72", true, 7, 3, 6, 73, 5, 72, 4},
        // One column piece, the band cut only into groups of rows: file order.
        PieceCase{"lines_one_column_piece", false, 12, 3, 3, 30, 4, 360, 5},
        PieceCase{"dots_one_column_piece", true, 12, 3, 3, 30, 4, 1000, 1},
        // Large cells, few of them.
        PieceCase{"lines_large_cells", false, 200, 60, 10, 3, 2, 64, 33},
        PieceCase{"dots_large_cells", true, 200, 60, 10, 3, 2, 64, 33},
        // Pieces of several words, which drawing threads share out unevenly, the last share short.
        PieceCase{"lines_pitch3_pieces_of_10_words", false, 3, 2, 5, 700, 4, 640, 3},
        PieceCase{"dots_pitch5_pieces_of_10_words", true, 5, 4, 6, 400, 5, 640, 2},
        PieceCase{"lines_pitch1_pieces_of_16_words", false, 1, 1, 3, 2500, 6, 1024, 1},
        PieceCase{"dots_pitch2_pieces_of_7_words", true, 2, 2, 4, 1500, 5, 448, 1},
        PieceCase{"lines_wider_than_a_word_pieces_of_5_words", false, 30, 70, 20, 60, 3, 320, 30},
        PieceCase{"dots_wider_than_a_word_pieces_of_5_words", true, 30, 70, 20, 60, 3, 320, 7},
        PieceCase{"lines_one_wide_column_piece", false, 12, 3, 3, 100, 4, 1200, 5},
        PieceCase{"dots_one_wide_column_piece", true, 12, 3, 3, 100, 4, 1200, 12}),
    [](const ::testing::TestParamInfo<PieceCase>& param) { return std::string(param.param.name); });

TEST(PiecesEqualBandsTest, OnRandomGridsAndPieces) {
    // Random shapes and cuts, both modes, as a wide net for boundaries off by one.
    std::mt19937 random(2031);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int trial = 0; trial < 300; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(1, 16);
        const std::int32_t columns = pick(1, 60);
        const std::int32_t rows = pick(1, 8);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const SampleGrid p1 = randomGrid(random, columns, rows);
        const SampleGrid p2 = randomGrid(random, columns, rows);
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = pick(1, pitch + 8);
        inputs.ShiftRange = trial % 5 == 0 ? pick(0, 255) : pick(0, 8);
        inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        inputs.Picture1 = &p1;
        inputs.Picture2 = dots ? &p2 : nullptr;
        const PiecePlan plan{8 * pick(1, 12), pick(1, pitch)};
        // Where the plan is in file order, now and then drawn mark by mark.
        const std::size_t gathered = trial % 3 == 0 ? 0 : kFileOrderBytes;
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        PieceImage pieces(grid, plan);
        RenderPieces(inputs, plan, pieces, -1, gathered);
        ASSERT_FALSE(HasFatalFailure()) << "trial " << trial;
        ASSERT_EQ(pieces.image, bands.image) << "trial " << trial << ": pitch " << pitch << ", " << columns << " x "
                                             << rows << ", dot width " << inputs.DotWidth << ", J "
                                             << inputs.ShiftRange << ", pieces " << plan.Width << " x " << plan.Rows;
    }
}

TEST(PiecesEqualBandsTest, DrawnByThreadsOnRandomGridsAndPieces) {
    // Pieces of several words shared out among one to five drawing threads: the shares' edges
    // fall anywhere among cells and marks.
    std::mt19937 random(2047);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int trial = 0; trial < 120; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(1, 16);
        const std::int32_t columns = pick(1, 2000 / pitch);
        const std::int32_t rows = pick(1, 6);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const SampleGrid p1 = randomGrid(random, columns, rows);
        const SampleGrid p2 = randomGrid(random, columns, rows);
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = pick(1, pitch + 8);
        inputs.ShiftRange = trial % 5 == 0 ? pick(0, 255) : pick(0, 8);
        inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        inputs.Picture1 = &p1;
        inputs.Picture2 = dots ? &p2 : nullptr;
        const PiecePlan plan{64 * pick(1, 12) + (trial % 4 == 0 ? 8 * pick(1, 7) : 0), pick(1, pitch)};
        const int workers = pick(1, 5);
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        PieceImage pieces(grid, plan);
        RenderPieces(inputs, plan, pieces, workers);
        ASSERT_FALSE(HasFatalFailure()) << "trial " << trial;
        ASSERT_EQ(pieces.image, bands.image) << "trial " << trial << ": pitch " << pitch << ", " << columns << " x "
                                             << rows << ", dot width " << inputs.DotWidth << ", J "
                                             << inputs.ShiftRange << ", pieces " << plan.Width << " x " << plan.Rows
                                             << ", workers " << workers;
    }
}

TEST(PiecesEqualBandsTest, ASinksErrorEndsTheThreadedRun) {
    // The sink refuses the third strip while the next is being drawn: the error reaches the
    // caller unchanged and the drawing threads stop.
    struct Refusing final : PieceSink {
        int pieces = 0;
        void consumePiece(const BandPiece&) override {
            if (++pieces == 3) throw Error("The disk is full");
        }
    };
    const CellGrid grid = test::GridOf(3, 900, 6);
    const SampleGrid white{900, 6, std::vector<std::uint8_t>(5400, 255)};
    for (const bool dots : {false, true}) {
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = 2;
        inputs.ShiftRange = 3;
        inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        inputs.Picture1 = &white;
        inputs.Picture2 = dots ? &white : nullptr;
        Refusing sink;
        EXPECT_THROW(RenderPieces(inputs, PiecePlan{640, 3}, sink, 4), Error);
        EXPECT_EQ(sink.pieces, 3);
    }
}

TEST(PiecesEqualBandsTest, FromAPictureLaidInsideTheGrid) {
    // The samples come from a picture through its part reads, the picture contained in a wider
    // grid with white beside it, as the export reads them.
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(37 * 11);
    for (std::uint8_t& p : pixels) p = random() % 3 == 0 ? 0 : 255;
    MemoryPicture picture(37, 11, pixels);
    const CellGrid grid = test::GridOf(5, 97, 9);
    for (const bool dots : {false, true}) {
        PictureRows whole1(picture, grid.Columns, grid.Rows, PictureFit::Contain);
        PictureRows whole2(picture, grid.Columns, grid.Rows, PictureFit::Cover);
        PictureRows part1(picture, grid.Columns, grid.Rows, PictureFit::Contain);
        PictureRows part2(picture, grid.Columns, grid.Rows, PictureFit::Cover);
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = 3;
        inputs.ShiftRange = 3;
        inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        inputs.Rows1 = &whole1;
        inputs.Rows2 = dots ? &whole2 : nullptr;
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        inputs.Rows1 = &part1;
        inputs.Rows2 = dots ? &part2 : nullptr;
        const PiecePlan plan{40, 3};
        PieceImage pieces(grid, plan);
        RenderPieces(inputs, plan, pieces);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(pieces.image, bands.image) << (dots ? "dots" : "lines");
    }
}

TEST(PictureRowsPartsTest, PartsOfEveryRowEqualTheWholeRows) {
    // Grids wider than the picture (runs of cells on one picture column) and narrower, under
    // every fit, read in parts that start and end anywhere.
    std::mt19937 random(11);
    std::vector<std::uint8_t> pixels(53 * 17);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random());
    MemoryPicture picture(53, 17, pixels);
    for (const PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover})
        for (const std::int32_t columns : {7, 53, 300}) {
            const std::int32_t rows = 9;
            PictureRows whole(picture, columns, rows, fit), parts(picture, columns, rows, fit);
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(columns * rows));
            whole.read(0, rows, expected.data());
            for (const std::int32_t width : {1, 5, 64}) {
                std::vector<std::uint8_t> got(expected.size());
                for (std::int32_t column = 0; column < columns; column += width)
                    for (std::int32_t r = 0; r < rows; ++r)
                        parts.readPart(r, column, std::min(width, columns - column),
                                       got.data() + static_cast<std::size_t>(r * columns + column));
                EXPECT_EQ(got, expected) << "fit " << static_cast<int>(fit) << ", " << columns << " columns, parts of "
                                         << width;
            }
        }
}

TEST(PictureRowsPartsTest, PartsAsRunsEqualTheWholeRows) {
    // Grids far wider than the picture give runs; narrower ones refuse them and are read cell by
    // cell. Through PartRows, as column windows read them: row 0 asked first alone (the shifts'
    // first entries), then in blocks; the runs of each row add up to the part and lay out as
    // the whole rows have it.
    std::mt19937 random(12);
    std::vector<std::uint8_t> pixels(53 * 17);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random());
    MemoryPicture picture(53, 17, pixels);
    for (const PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover})
        for (const std::int32_t columns : {40, 2000}) {
            const std::int32_t rows = 21;
            PictureRows whole(picture, columns, rows, fit), parts(picture, columns, rows, fit);
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(columns * rows));
            whole.read(0, rows, expected.data());
            int asRuns = 0;
            for (const std::int32_t width : {9, 700}) {
                for (std::int32_t column = 0; column < columns; column += width) {
                    const std::int32_t count = std::min(width, columns - column);
                    PartRows window(parts, column, count);
                    std::vector<std::uint8_t> first(static_cast<std::size_t>(count));
                    window.read(0, 1, first.data());
                    for (std::int32_t top = 0; top < rows; top += 16) {
                        const std::int32_t block = std::min(16, rows - top);
                        std::vector<SampleRun> runs;
                        std::vector<std::uint32_t> starts;
                        std::vector<std::uint8_t> got(static_cast<std::size_t>(count * block));
                        if (window.readRuns(top, block, runs, starts)) {
                            ++asRuns;
                            ASSERT_EQ(starts.size(), static_cast<std::size_t>(block) + 1);
                            for (std::int32_t k = 0; k < block; ++k) {
                                std::uint64_t cells = 0;
                                for (std::uint32_t i = starts[static_cast<std::size_t>(k)]; i < starts[static_cast<std::size_t>(k) + 1]; ++i)
                                    cells += runs[i].Length;
                                ASSERT_EQ(cells, static_cast<std::uint64_t>(count));
                                LayOutRuns(runs.data() + starts[static_cast<std::size_t>(k)],
                                           starts[static_cast<std::size_t>(k) + 1] - starts[static_cast<std::size_t>(k)],
                                           got.data() + static_cast<std::size_t>(k * count));
                            }
                        } else {
                            window.read(top, block, got.data());
                        }
                        for (std::int32_t k = 0; k < block; ++k) {
                            ASSERT_TRUE(std::equal(got.begin() + k * count, got.begin() + (k + 1) * count,
                                                   expected.begin() + (top + k) * columns + column))
                                << "fit " << static_cast<int>(fit) << ", " << columns << " columns, part at " << column
                                << " of " << count << ", row " << top + k;
                        }
                    }
                    EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin() + column))
                        << "row 0 of the part at " << column;
                }
            }
            // Cells far smaller than the picture's pixels come as runs.
            if (columns > 53 * 4) {
                EXPECT_GT(asRuns, 0) << "fit " << static_cast<int>(fit);
            }
        }
}

TEST(PictureRowsPartsTest, APartAskedAgainAsRunsIsNotReadFromThePictureAgain) {
    // Column windows of fine cells each ask every row of cells for the same one or two picture
    // columns: those pixels are read from the picture once while a few rows are kept, and a part
    // of other columns, or of another row, is read as before.
    struct Counted final : Picture {
        std::int32_t width() const override { return 4; }
        std::int32_t height() const override { return 40; }
        void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                        std::span<std::uint8_t> out) override {
            ++reads;
            for (std::size_t r = 0; r < ys.size(); ++r)
                for (std::size_t c = 0; c < xs.size(); ++c)
                    out[r * xs.size() + c] = static_cast<std::uint8_t>(ys[r] * 5 + xs[c]);
        }
        int reads = 0;
    } picture;
    const std::int32_t columns = 4000, rows = 40;  // 1000 cells a picture column, a row of cells a picture row
    PictureRows parts(picture, columns, rows);
    auto runsOf = [&](std::int32_t row, std::int32_t column, std::int32_t count) {
        std::vector<SampleRun> runs;
        EXPECT_TRUE(parts.readPartRuns(row, column, count, runs));
        return runs;
    };
    using Runs = std::vector<SampleRun>;
    // Rows 0 to 11 of windows of 100 cells, each within one picture column: column 0, then 1.
    for (std::int32_t column = 0; column < 1200; column += 100)
        for (std::int32_t row = 0; row < 12; ++row)
            ASSERT_EQ(runsOf(row, column, 100), (Runs{{100u, static_cast<std::uint8_t>(row * 5 + column / 1000)}}))
                << "row " << row << ", part at " << column;
    EXPECT_EQ(picture.reads, 2 * 12) << "each row's picture column 0, then column 1, read once";
    // Another row's pixels, and a part across two picture columns, are read.
    EXPECT_EQ(runsOf(12, 1100, 100), (Runs{{100u, static_cast<std::uint8_t>(12 * 5 + 1)}}));
    EXPECT_EQ(runsOf(3, 950, 100), (Runs{{50u, 15}, {50u, 16}}));
    EXPECT_EQ(picture.reads, 2 * 12 + 2);
}

TEST(PiecesEqualBandsTest, BarsWithoutInkReadOnlyThePicturesLastRowOfCells) {
    // Cells of one pixel give bars no rows: every piece is empty, and of the picture only the
    // last row of cells is read, part by part, which reads the picture to its end.
    struct Watched final : Picture {
        std::int32_t width() const override { return 40; }
        std::int32_t height() const override { return 30; }
        void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                        std::span<std::uint8_t> out) override {
            rows.insert(rows.end(), ys.begin(), ys.end());
            columns += xs.size();
            std::fill(out.begin(), out.end(), std::uint8_t{255});
        }
        std::vector<std::int32_t> rows;
        std::size_t columns = 0;
    } picture;
    const CellGrid grid = test::GridOf(1, 100, 70);
    PictureRows rows(picture, grid.Columns, grid.Rows);
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = 3;
    inputs.ShiftRange = 3;
    inputs.Rows1 = &rows;
    const PiecePlan plan{32, 1};
    PieceImage pieces(grid, plan);
    RenderPieces(inputs, plan, pieces);
    ASSERT_FALSE(HasFatalFailure());
    pieces.expectEveryPixelOnce();
    EXPECT_EQ(pieces.image, Image(70, std::vector<std::uint8_t>(13, 0)));
    EXPECT_EQ(picture.rows, std::vector<std::int32_t>{29});
    EXPECT_EQ(picture.columns, 40u);  // each of the picture's columns once, for 100 cells
}

TEST(PiecesEqualBandsTest, GatheredFromWindowsNarrowerThanThePieces) {
    // Fine cells, whose column windows hold far fewer pixels than a piece: each piece is laid
    // together from several windows (the chain carried between them) and handed out once whole.
    struct Shape { bool dots; std::int32_t pitch, columns, rows; std::int64_t pieceWidth; };
    for (const Shape s : {Shape{true, 1, 150000, 12, 65536}, Shape{false, 2, 100000, 6, 131072},
                          Shape{true, 2, 100000, 17, 131072}, Shape{false, 5, 100000, 4, 262144}}) {
        SCOPED_TRACE((s.dots ? "dots, pitch " : "lines, pitch ") + std::to_string(s.pitch));
        const CellGrid grid = test::GridOf(s.pitch, s.columns, s.rows);
        const std::int64_t windowWidth = WindowCells(grid) * s.pitch / 64 * 64;
        ASSERT_GT(ColumnWindows(grid, s.pieceWidth, windowWidth, 6).perPiece(), 1u) << "windows as wide as the pieces";
        std::mt19937 random(static_cast<unsigned>(s.pitch * 31 + s.rows));
        const RandomDesign design(random, grid, s.dots, 3, 3);
        const RenderInputs& inputs = design.Inputs;
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        const PiecePlan plan{s.pieceWidth, s.pitch};
        for (const int workers : {0, 3}) {
            PieceImage pieces(grid, plan);
            RenderPieces(inputs, plan, pieces, workers);
            ASSERT_FALSE(HasFatalFailure());
            pieces.expectEveryPixelOnce();
            for (std::size_t y = 0; y < bands.image.size(); ++y)
                ASSERT_EQ(pieces.image[y], bands.image[y]) << "row " << y << ", " << workers << " workers";
        }
    }
}

TEST(PiecesEqualBandsTest, FileOrderGatheredFromWindowsDrawnBlockByBlock) {
    // Rows of more cells than one column window holds, in file order: every window's block of
    // rows of cells is drawn before the next block, and whole rows are gathered from them a block
    // at a time (blocks of 16 rows and a shorter last one; bars showing one row of their own a
    // row of cells, dots every row; groups of strip rows with a shorter last group). Dots whose
    // block would outgrow what may be gathered are drawn in blocks of fewer rows (one to five
    // here, from budgets made for them). Across at least as many windows as blocks in flight, a
    // window's shifts keep three edges rather than one for each worker and four more, which
    // the budget made for its blocks counts (edgeBytes a cell with its samples).
    struct Shape {
        bool dots;
        std::int32_t pitch, dotWidth, range, columns, rows, groupRows;
        std::size_t shortBlocks;
        std::size_t edgeBytes = 12;
    };
    for (const Shape s : {Shape{false, 3, 2, 4, 40000, 35, 3, 0}, Shape{true, 3, 2, 4, 40000, 35, 2, 5},
                          Shape{false, 5, 3, 6, 30000, 21, 2, 0}, Shape{true, 5, 3, 6, 30000, 21, 5, 0},
                          Shape{true, 5, 3, 6, 75000, 9, 5, 1},
                          Shape{false, 4, 1, 9, 40001, 17, 4, 0}, Shape{true, 2, 1, 3, 70001, 18, 1, 3},
                          // Two windows: several blocks of each window in flight at once.
                          Shape{false, 3, 2, 4, 25000, 70, 3, 0}, Shape{true, 3, 2, 4, 25000, 70, 1, 0},
                          // Ten windows in blocks of three rows, each window's shifts keeping
                          // three edges: a budget they would outgrow with ten.
                          Shape{true, 2, 1, 3, 300000, 5, 1, 3, 5}}) {
        SCOPED_TRACE((s.dots ? "dots, pitch " : "lines, pitch ") + std::to_string(s.pitch));
        const CellGrid grid = test::GridOf(s.pitch, s.columns, s.rows);
        std::mt19937 random(static_cast<unsigned>(s.pitch * 57 + s.rows));
        const RandomDesign design(random, grid, s.dots, s.dotWidth, s.range);
        const RenderInputs& inputs = design.Inputs;
        const PiecePlan plan{grid.OutputWidth, s.groupRows};
        ASSERT_TRUE(PiecesInFileOrder(grid, plan));
        ASSERT_GT(grid.Columns, WindowCells(grid)) << "a single column window";
        std::vector<std::pair<std::size_t, std::size_t>> runs{{kFileOrderBytes, 16}};  // bytes gathered, rows a block
        if (s.shortBlocks > 0) {
            // Each row of cells keeps all its rows and a blank one a group, every column its edges.
            const std::size_t rowBytes = (static_cast<std::size_t>(grid.OutputWidth) + 7) / 8;
            const auto pitch = static_cast<std::size_t>(s.pitch), group = static_cast<std::size_t>(s.groupRows);
            runs.emplace_back(s.shortBlocks * (pitch + (pitch + group - 1) / group) * rowBytes +
                                  s.edgeBytes * static_cast<std::size_t>(s.columns),
                              s.shortBlocks);
        }
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        for (const auto& [gathered, blockRows] : runs) {
            ASSERT_EQ(WindowBlockRows(inputs, plan, gathered), blockRows);
            if (s.edgeBytes < 12) {
                // Beside a writer keeping strips, rows that fit only with the fewest edges are
                // drawn mark by mark, on threads of their own.
                RenderInputs besideAWriter = inputs;
                besideAWriter.SinkBytes = std::size_t{1} << 20;
                EXPECT_EQ(WindowBlockRows(besideAWriter, plan, gathered), blockRows == 16 ? 16u : 0u);
            }
            // Shorter blocks take wider windows; still more than one.
            CellGrid shorter = grid;
            shorter.Rows = std::min(grid.Rows, static_cast<std::int32_t>(blockRows));
            ASSERT_GT(grid.Columns, WindowCells(shorter)) << "a single column window, blocks of " << blockRows;
            for (const int workers : {0, 3}) {
                PieceImage pieces(grid, plan);
                RenderPieces(inputs, plan, pieces, workers, gathered);
                ASSERT_FALSE(HasFatalFailure());
                pieces.expectEveryPixelOnce();
                for (std::size_t y = 0; y < bands.image.size(); ++y)
                    ASSERT_EQ(pieces.image[y], bands.image[y])
                        << "row " << y << ", " << workers << " workers, blocks of " << blockRows << " rows";
            }
        }
    }
}

TEST(PiecesEqualBandsTest, WhatTheWindowsCannotHoldIsDrawnMarkByMark) {
    // Cells too large for a column window's band, and rows in file order that would outgrow what
    // may be gathered (one row of cells of dots, a block of rows of bars): drawn mark by mark, a
    // group of strip rows at a time, with the whole bands' bytes.
    struct Shape { bool dots; std::int32_t pitch, dotWidth, range, columns, rows, groupRows; std::int64_t pieceWidth; std::size_t gathered; };
    for (const Shape s : {Shape{false, 2000, 1500, 200, 3, 2, 300, 6000, kFileOrderBytes},
                          Shape{true, 2000, 1500, 200, 3, 2, 300, 6000, kFileOrderBytes},
                          Shape{false, 2000, 1500, 200, 5, 2, 700, 2048, kFileOrderBytes},
                          Shape{true, 1800, 900, 255, 3, 2, 1800, 2048, kFileOrderBytes},
                          Shape{true, 48, 20, 40, 700, 17, 30, 33600, 128 << 10},
                          Shape{false, 6, 3, 40, 9000, 20, 4, 54000, 64 << 10}}) {
        SCOPED_TRACE((s.dots ? "dots, pitch " : "lines, pitch ") + std::to_string(s.pitch));
        const CellGrid grid = test::GridOf(s.pitch, s.columns, s.rows);
        std::mt19937 random(static_cast<unsigned>(s.pitch * 13 + s.columns));
        const RandomDesign design(random, grid, s.dots, s.dotWidth, s.range);
        const RenderInputs& inputs = design.Inputs;
        const PiecePlan plan{s.pieceWidth, s.groupRows};
        ASSERT_EQ(WindowBlockRows(inputs, plan, s.gathered), 0u);
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        PieceImage pieces(grid, plan);
        RenderPieces(inputs, plan, pieces, 2, s.gathered);
        ASSERT_FALSE(HasFatalFailure());
        pieces.expectEveryPixelOnce();
        for (std::size_t y = 0; y < bands.image.size(); ++y) ASSERT_EQ(pieces.image[y], bands.image[y]) << "row " << y;
    }
}

TEST(PiecesEqualBandsTest, WhatTheSinkKeepsLeavesLessToGather) {
    // A writer keeping strips being coded leaves the gathering what is left of the memory they
    // share with the painting: rows that fit alone are drawn mark by mark beside a sink keeping
    // it all, with the same bytes.
    struct Keeping final : PieceSink {
        explicit Keeping(PieceImage& into) : image(into) {}
        void consumePiece(const BandPiece& piece) override { image.consumePiece(piece); }
        std::size_t keptBytes() const override { return std::size_t{24} << 20; }
        PieceImage& image;
    };
    const CellGrid grid = test::GridOf(12, 300, 20);
    std::mt19937 random(99);
    const SampleGrid p1 = randomGrid(random, 300, 20);
    const SampleGrid p2 = randomGrid(random, 300, 20);
    for (const bool dots : {false, true}) {
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = 3;
        inputs.ShiftRange = 3;
        inputs.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        inputs.Picture1 = &p1;
        inputs.Picture2 = dots ? &p2 : nullptr;
        const PiecePlan plan{grid.OutputWidth, 5};
        EXPECT_EQ(WindowBlockRows(inputs, plan), 16u);
        RenderInputs besideAWriter = inputs;
        besideAWriter.SinkBytes = std::size_t{24} << 20;
        EXPECT_EQ(WindowBlockRows(besideAWriter, plan), 0u);
        besideAWriter.SinkBytes = std::size_t{12} << 20;
        EXPECT_EQ(WindowBlockRows(besideAWriter, plan), 16u);
        ImageSink bands(grid);
        RenderBands(inputs, bands);
        PieceImage pieces(grid, plan);
        Keeping sink(pieces);
        RenderPieces(inputs, plan, sink);
        ASSERT_FALSE(HasFatalFailure());
        pieces.expectEveryPixelOnce();
        EXPECT_EQ(pieces.image, bands.image) << (dots ? "dots" : "lines");
    }
}

TEST(BandStripTest, AStripWithFewerRowsOfItsOwnShowsTheRestBlankOrAsThose) {
    // As the whole rows gathered for file order keep them: two rows of their own in a strip of
    // six, the others blank until shown as one of those.
    BandStrip strip(20, 6, 2);
    EXPECT_EQ(strip.ownRows(), 2);
    EXPECT_EQ(strip.height(), 6);
    strip.row(0)[0] = 0xA5;
    strip.row(1)[2] = 0xF0;
    const BandStrip& shown = strip;
    for (std::int32_t k = 2; k < 6; ++k) {
        EXPECT_EQ(strip.shownRow(k), -1) << "row " << k;
        EXPECT_EQ(std::vector<std::uint8_t>(shown.row(k).begin(), shown.row(k).end()), std::vector<std::uint8_t>(3, 0));
    }
    strip.showRowAs(4, 1);
    strip.showRowAs(0, 1);
    EXPECT_EQ(strip.shownRow(4), 1);
    EXPECT_EQ(shown.row(4)[2], 0xF0);
    EXPECT_EQ(shown.row(0)[2], 0xF0);
    EXPECT_EQ(strip.shownRow(1), 1);
    strip.showBlank(1);
    EXPECT_EQ(strip.shownRow(1), -1);
    EXPECT_EQ(shown.row(1)[2], 0);
    strip.showOwnRows();
    EXPECT_EQ(strip.shownRow(0), 0);
    EXPECT_EQ(shown.row(0)[0], 0xA5);
    EXPECT_EQ(strip.shownRow(4), -1);
    strip.clear();
    EXPECT_EQ(shown.row(0)[0], 0);
    // A whole strip's rows are all its own.
    BandStrip whole(20, 3);
    EXPECT_EQ(whole.ownRows(), 3);
    EXPECT_EQ(whole.shownRow(2), 2);
    whole.showBlank(2);
    EXPECT_EQ(whole.shownRow(2), -1);
}

TEST(PlanPiecesTest, NoPieceExceedsTheBudget) {
    // Wide rows are cut into column pieces, tall cells into groups of rows; each strip handed
    // over stays within the budget (at least one 8-byte word a row), and a row that fits
    // whole is one column piece, in file order.
    struct Shape { std::int32_t pitch, columns, rows; bool wholeRows; };
    const std::size_t budget = 64 << 10;
    for (const Shape s : {Shape{12, 20000, 2, true}, Shape{1, 900000, 3, false}, Shape{2, 300000, 2, false},
                          Shape{1, 3000000, 1, false}, Shape{3000, 2, 1, true}, Shape{40, 600, 2, true},
                          Shape{12, 100, 3, true}}) {
        const CellGrid grid = test::GridOf(s.pitch, s.columns, s.rows);
        const PiecePlan plan = PlanPieces(grid, budget);
        EXPECT_EQ(PiecesInFileOrder(grid, plan), s.wholeRows) << "pitch " << s.pitch << ", " << s.columns;
        if (!s.wholeRows) {
            EXPECT_EQ(plan.Width % 64, 0);
        }
        SampleGrid white{s.columns, s.rows, std::vector<std::uint8_t>(static_cast<std::size_t>(s.columns) * s.rows, 255)};
        RenderInputs inputs;
        inputs.Grid = grid;
        inputs.DotWidth = 3;
        inputs.ShiftRange = 3;
        inputs.Picture1 = &white;
        PieceImage pieces(grid, plan);
        RenderPieces(inputs, plan, pieces);
        ASSERT_FALSE(HasFatalFailure());
        pieces.expectEveryPixelOnce();
        EXPECT_LE(pieces.largest, budget) << "pitch " << s.pitch << ", " << s.columns << " columns";
        const std::size_t band = (static_cast<std::size_t>(grid.OutputWidth) + 7) / 8 * static_cast<std::size_t>(s.pitch);
        if (band > budget) {
            EXPECT_GT(pieces.largest, budget / 4) << "pieces far smaller than the budget: pitch " << s.pitch;
        }
    }
}

TEST(PlanPiecesTest, ForEachPieceVisitsThePiecesInTheGeneratorsOrder) {
    const CellGrid grid = test::GridOf(7, 30, 3);
    const PiecePlan plan{64, 3};
    struct Places final : PieceSink {
        std::vector<std::vector<std::int64_t>> seen;
        void consumePiece(const BandPiece& p) override {
            seen.push_back({p.Row, p.Top, p.Y, p.Left, p.Strip->width(), p.Strip->height()});
        }
    } rendered;
    SampleGrid white{30, 3, std::vector<std::uint8_t>(90, 255)};
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = 3;
    inputs.ShiftRange = 3;
    inputs.Picture1 = &white;
    RenderPieces(inputs, plan, rendered);
    std::vector<std::vector<std::int64_t>> visited;
    ForEachPiece(grid, plan, [&](const PiecePlace& p) {
        visited.push_back({p.Row, p.Top, p.Y, p.Left, p.Width, p.Height});
    });
    EXPECT_EQ(visited, rendered.seen);
    EXPECT_EQ(visited.size(), 4u * 3u * 3u);  // 210 pixels in 4 pieces, 3 rows of cells, 3 groups of rows
}

TEST(PlanPiecesTest, BandsThatFitAreLeftWhole) {
    EXPECT_TRUE(BandsFit(test::GridOf(12, 1000, 1000)));
    // A4 at 9600 dpi, line width 2: 39,685 cells across, 19,843 bytes a band.
    EXPECT_TRUE(BandsFit(test::GridOf(2, 39685, 56126)));
    EXPECT_FALSE(BandsFit(test::GridOf(12, 173228346, 1)));  // 2,078,740,152 x 12 pixels
    EXPECT_FALSE(BandsFit(test::GridOf(1, kBandColumns + 1, 12)));
    EXPECT_FALSE(BandsFit(test::GridOf(20000, 2, 2)));  // 100 MB a band
}

}  // namespace
}  // namespace latentra
