// Artworks whose rows of cells are too large to hold: the plain TIFF written in pieces holds the
// bytes of the one written band by band, the compressed TIFFs hold the same pixels in tiles and
// the PDFs in images side by side, the export and the decoder film take that path by themselves,
// and what cannot take pieces refuses before any file exists.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandsave/output_stream.h"
#include "engine/band_pieces.h"
#include "engine/error.h"
#include "export/artwork_format.h"
#include "export/artwork_writers.h"
#include "export/decoder_film.h"
#include "export/export_artwork.h"
#include "export/strip_pipeline.h"
#include "tests/support/cell_grids.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;
using test::WriteBitmap;

// Keeps every byte where it was written; counts the moves of the write position.
class MemoryStream final : public bandsave::OutputStream {
public:
    void setPosition(std::uint64_t offset) override {
        position_ = offset;
        ++moves;
    }
    void write(const void* data, std::size_t size) override {
        if (position_ + size > bytes.size()) bytes.resize(position_ + size);
        if (size > 0) std::memcpy(bytes.data() + position_, data, size);
        position_ += size;
    }
    std::uint64_t position() const override { return position_; }
    std::vector<std::uint8_t> bytes;
    int moves = 0;

private:
    std::uint64_t position_ = 0;
};

// The plain TIFF's bytes without its DateTime field (20 bytes at 294), which follows the clock.
std::vector<std::uint8_t> WithoutTime(std::vector<std::uint8_t> bytes) {
    if (bytes.size() >= 314) std::fill(bytes.begin() + 294, bytes.begin() + 314, std::uint8_t{0});
    return bytes;
}

SampleGrid RandomGrid(std::mt19937& random, std::int32_t columns, std::int32_t rows) {
    SampleGrid grid{columns, rows, {}};
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::int64_t i = 0; i < std::int64_t{columns} * rows; ++i) grid.Samples.push_back(pick(random) < 5 ? 255 : 0);
    return grid;
}

struct PlainCase {
    const char* name;
    bool dots;
    std::int32_t pitch, dotWidth, range, columns, rows;
    PiecePlan plan;
};

class PlainTiffPiecesTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainTiffPiecesTest, HoldTheBytesOfTheFileWrittenBandByBand) {
    const PlainCase& c = GetParam();
    const CellGrid grid = test::GridOf(c.pitch, c.columns, c.rows);
    std::mt19937 random(static_cast<unsigned>(c.columns * 31 + c.pitch));
    const SampleGrid p1 = RandomGrid(random, c.columns, c.rows);
    const SampleGrid p2 = RandomGrid(random, c.columns, c.rows);
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = c.dotWidth;
    inputs.ShiftRange = c.range;
    inputs.Mode = c.dots ? ExportMode::DotMode : ExportMode::LineMode;
    inputs.Picture1 = &p1;
    inputs.Picture2 = c.dots ? &p2 : nullptr;
    const ArtworkHeader header{grid.OutputWidth, grid.OutputHeight, 48000000, "wide.tif"};
    const ArtworkFormat& plain = PlainTiffFormat();

    MemoryStream whole;
    {
        const auto writer = plain.Create(whole, header);
        RenderBands(inputs, *writer);
        writer->finish();
    }
    MemoryStream pieced;
    {
        const auto writer = plain.Create(pieced, header);
        ASSERT_TRUE(writer->takesColumnPieces());
        RenderPieces(inputs, c.plan, *writer);
        writer->finish();
    }
    ASSERT_EQ(pieced.bytes.size(), whole.bytes.size());
    EXPECT_EQ(pieced.position(), whole.position());
    const auto a = WithoutTime(pieced.bytes), b = WithoutTime(whole.bytes);
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
    EXPECT_TRUE(differ.first == a.end()) << "first difference at byte " << (differ.first - a.begin());
    if (!PiecesInFileOrder(grid, c.plan)) {
        EXPECT_GT(pieced.moves, 2) << "column pieces written in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlainTiffPiecesTest,
    ::testing::Values(
        PlainCase{"lines_pitch12_columns", false, 12, 3, 3, 50, 4, {64, 12}},
        PlainCase{"dots_pitch12_columns", true, 12, 3, 3, 50, 4, {64, 5}},
        PlainCase{"lines_pitch1_width_odd", false, 1, 1, 3, 301, 7, {16, 1}},
        PlainCase{"dots_pitch1_width_odd", true, 1, 1, 3, 301, 7, {16, 1}},
        PlainCase{"lines_pitch2", false, 2, 1, 3, 203, 6, {40, 2}},
        PlainCase{"dots_pitch2", true, 2, 2, 3, 203, 6, {40, 1}},
        PlainCase{"lines_pitch3", false, 3, 1, 4, 150, 5, {24, 3}},
        PlainCase{"dots_pitch3", true, 3, 2, 4, 150, 5, {8, 2}},
        PlainCase{"lines_bars_62_wider", false, 5, 70, 200, 60, 3, {72, 4}},
        PlainCase{"dots_wide_shift_range", true, 12, 20, 255, 40, 3, {56, 7}},
        PlainCase{"lines_whole_rows", false, 12, 3, 3, 41, 4, {1000, 5}},
        PlainCase{"dots_whole_rows", true, 13, 5, 3, 41, 4, {1000, 13}}),
    [](const ::testing::TestParamInfo<PlainCase>& param) { return std::string(param.param.name); });

class WideExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBitmap(folder / "p1.bmp", 301, 7, [](int x, int y) { return (x / 7 + y) % 3 != 0; });
        WriteBitmap(folder / "p2.bmp", 7, 301, [](int x, int y) { return (x + y / 5) % 2 == 0; });
    }
    ExportJob Job(std::int32_t pitch, std::int32_t columns, std::int32_t rows, bool dots) const {
        ExportJob job;
        job.Grid = test::GridOf(pitch, columns, rows);
        job.DotWidth = 1;
        job.Dpi = 48000000;
        job.ShiftRange = 3;
        job.Picture1 = folder / "p1.bmp";
        if (dots) {
            job.Mode = ExportMode::DotMode;
            job.Picture2 = folder / "p2.bmp";
        }
        job.Output = folder / "wide.tif";
        return job;
    }
    TempFolder folder;
};

// Keeps the rows it is given, one after another.
class RowBytes final : public BandSink, public PieceSink {
public:
    void consumeBand(std::int32_t, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto row = strip.row(k);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
    }
    void consumePiece(const BandPiece& piece) override { consumeBand(piece.Row, *piece.Strip); }
    std::vector<std::uint8_t> bytes;
};

// The pixels of a TIFF as libtiff decodes them, strip by strip or tile by tile, rows one after
// another as the plain file holds them; whether it is tiled, and its tiles' width.
struct DecodedPixels {
    std::vector<std::uint8_t> Rows;
    bool Tiled = false;
    std::uint32_t TileWidth = 0;
};

DecodedPixels DecodeTiff(const std::filesystem::path& file) {
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (tiff == nullptr) throw std::runtime_error("libtiff cannot open " + file.string());
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
    DecodedPixels d;
    d.Rows.assign(rowBytes * height, 0);
    d.Tiled = TIFFIsTiled(tiff) != 0;
    bool failed = false;
    if (d.Tiled) {
        std::uint32_t tileLength = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &d.TileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        const std::size_t tileRow = (std::size_t{d.TileWidth} + 7) / 8;
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::uint32_t y = 0; y < height && !failed; y += tileLength)
            for (std::uint32_t x = 0; x < width && !failed; x += d.TileWidth) {
                failed = TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0;
                const std::size_t bytes = std::min(tileRow, rowBytes - x / 8);
                for (std::uint32_t k = 0; k < tileLength && y + k < height; ++k)
                    std::copy_n(tile.begin() + static_cast<std::ptrdiff_t>(k * tileRow), bytes,
                                d.Rows.begin() + static_cast<std::ptrdiff_t>((y + k) * rowBytes + x / 8));
            }
    } else {
        for (std::uint32_t y = 0; y < height && !failed; ++y) failed = TIFFReadScanline(tiff, d.Rows.data() + y * rowBytes, y) < 0;
    }
    TIFFClose(tiff);
    if (failed) throw std::runtime_error("libtiff cannot decode " + file.string());
    return d;
}

TEST_F(WideExportTest, ABandBeyondTheBudgetIsWrittenInRowsAndHoldsTheBandsBytes) {
    // 3,000,000 pixels across at line width 12: 4.5 MB a band, a row of 375 kB.
    ExportJob job = Job(12, 250000, 2, true);
    ASSERT_FALSE(BandsFit(job.Grid));
    ASSERT_TRUE(PiecesInFileOrder(job.Grid, PlanPieces(job.Grid)));
    std::vector<int> progress;
    ExportArtwork(job, [&](int p) { progress.push_back(p); });
    EXPECT_TRUE(std::is_sorted(progress.begin() + 1, progress.end() - 1));
    EXPECT_EQ(progress.back(), 0);
    EXPECT_EQ(progress[progress.size() - 2], 100);
    RowBytes bands;
    JobPictures(job).render(job, bands);
    const auto file = test::ReadBytes(job.Output);
    ASSERT_EQ(file.size(), 326 + bands.bytes.size());
    EXPECT_TRUE(std::equal(bands.bytes.begin(), bands.bytes.end(), file.begin() + 326));
}

TEST_F(WideExportTest, ARowBeyondTheBudgetIsWrittenInColumnPieces) {
    // 34,000,000 pixels across at line width 4: a row of 4.25 MB, which only column pieces
    // can hold. Compared with the rows drawn whole in file order.
    ExportJob job = Job(4, 8500000, 1, true);
    ASSERT_FALSE(PiecesInFileOrder(job.Grid, PlanPieces(job.Grid)));
    ExportArtwork(job, {});
    RowBytes rows;
    JobPictures(job).renderPieces(job, rows, PiecePlan{job.Grid.OutputWidth, 1});
    const auto file = test::ReadBytes(job.Output);
    ASSERT_EQ(file.size(), 326 + rows.bytes.size());
    EXPECT_TRUE(std::equal(rows.bytes.begin(), rows.bytes.end(), file.begin() + 326));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p1.bmp", "p2.bmp", "wide.tif"}));
}

TEST_F(WideExportTest, TheCompressedFormsTakeRowsBeyondTheBudget) {
    // Rows of 375 kB: every form takes them in file order and holds the same pixels, the TIFF
    // in strips as ever.
    ExportJob job = Job(12, 250000, 1, false);
    job.Format = &FindArtworkFormat(Container::Tiff, Compression::Group4);
    ExportArtwork(job, {});
    RowBytes bands;
    JobPictures(job).render(job, bands);
    const DecodedPixels d = DecodeTiff(job.Output);
    EXPECT_FALSE(d.Tiled);
    EXPECT_TRUE(d.Rows == bands.bytes);
    job.Output = folder / "wide.pdf";
    job.Format = &FindArtworkFormat(Container::Pdf, Compression::Deflate);
    ExportArtwork(job, {});
    EXPECT_GT(std::filesystem::file_size(job.Output), 0u);
}

TEST_F(WideExportTest, TheCompressedTiffsHoldColumnPiecesInTiles) {
    // 34,000,000 pixels across at line width 4, as above: each compressed TIFF is tiled, tiles
    // a column piece wide, and libtiff decodes the rows drawn whole in file order.
    for (const bool dots : {false, true}) {
        ExportJob job = Job(4, 8500000, 1, dots);
        RowBytes rows;
        JobPictures(job).renderPieces(job, rows, PiecePlan{job.Grid.OutputWidth, 1});
        for (const Compression coding : {Compression::Group4, Compression::PackBits, Compression::Deflate}) {
            job.Format = &FindArtworkFormat(Container::Tiff, coding);
            ExportArtwork(job, {});
            const DecodedPixels d = DecodeTiff(job.Output);
            EXPECT_TRUE(d.Tiled) << job.Format->Name;
            EXPECT_EQ(d.TileWidth, FormPieces(*job.Format, job.Grid).Width) << job.Format->Name;
            EXPECT_LE(d.TileWidth, kMostTileWidth);
            EXPECT_TRUE(d.Rows == rows.bytes) << job.Format->Name << (dots ? ", dots" : ", lines");
        }
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p1.bmp", "p2.bmp", "wide.tif"}));
}

// The rows of the images side by side of a PDF's page as poppler decodes them, joined; and how
// many images there were.
std::vector<std::uint8_t> PdfImageRows(const TempFolder& folder, const std::filesystem::path& pdf, std::int64_t width,
                                       std::int32_t height, std::int64_t& images) {
    const test::Outcome o = test::RunProgram(folder, {pdf.string(), (folder / "image").string()}, "/usr/bin/pdfimages");
    if (o.exitCode != 0 || !o.err.empty()) throw std::runtime_error("pdfimages: " + o.err);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(height), 0);
    std::int64_t left = 0;
    for (images = 0; left < width; ++images) {
        char name[32];
        std::snprintf(name, sizeof name, "image-%03lld.pbm", static_cast<long long>(images));
        const auto file = folder / name;
        const std::vector<std::uint8_t> pbm = test::ReadBytes(file);
        std::filesystem::remove(file);
        // "P4\nW H\n", then rows packed, 1 = black: DeviceGray's 0, the ink.
        std::size_t at = 0;
        for (int lines = 0; lines < 2 && at < pbm.size(); ++at)
            if (pbm[at] == '\n') ++lines;
        const std::string head(pbm.begin(), pbm.begin() + static_cast<std::ptrdiff_t>(at));
        long long w = 0, h = 0;
        const bool parsed = std::sscanf(head.c_str(), "P4 %lld %lld", &w, &h) == 2;
        const std::size_t imageRow = (static_cast<std::size_t>(std::max(w, 0LL)) + 7) / 8;
        if (!parsed || h != height || w <= 0 || left + w > width ||
            (left + w < width && w % 8 != 0) || pbm.size() != at + imageRow * static_cast<std::size_t>(height))
            throw std::runtime_error("unexpected image " + head);
        // Images meet on whole bytes; the last one's padding bits are cleared as the artwork's are.
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(left / 8);
            std::copy_n(pbm.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(y) * imageRow), imageRow, row);
            if (w % 8 != 0) row[imageRow - 1] &= static_cast<std::uint8_t>(0xFF << (8 - w % 8));
        }
        left += w;
    }
    return rows;
}

TEST_F(WideExportTest, ThePdfsHoldColumnPiecesAsImagesSideBySide) {
    // 34,000,000 pixels across at line width 4: an image a column piece wide, 130 in all.
    ExportJob job = Job(4, 8500000, 1, false);
    RowBytes rows;
    JobPictures(job).renderPieces(job, rows, PiecePlan{job.Grid.OutputWidth, 1});
    job.Output = folder / "wide.pdf";
    for (const Compression coding : {Compression::Deflate, Compression::Group4}) {
        job.Format = &FindArtworkFormat(Container::Pdf, coding);
        ExportArtwork(job, {});
        const TempFolder images;
        std::int64_t count = 0;
        const auto decoded = PdfImageRows(images, job.Output, job.Grid.OutputWidth, job.Grid.OutputHeight, count);
        const std::int64_t pieceWidth = FormPieces(*job.Format, job.Grid).Width;
        EXPECT_EQ(count, (job.Grid.OutputWidth + pieceWidth - 1) / pieceWidth) << job.Format->Name;
        EXPECT_TRUE(decoded == rows.bytes) << job.Format->Name;
        const test::Outcome check = test::RunProgram(images, {"--check", job.Output.string()}, "/usr/bin/qpdf");
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

        // Written in order, so it goes to a stream as well: the same bytes, never seeking back.
        MemoryStream stream;
        ExportJob streamed = job;
        streamed.Stream = &stream;
        ExportArtwork(streamed, {});
        EXPECT_EQ(stream.moves, 0);
        const auto file = test::ReadBytes(job.Output);
        ASSERT_EQ(stream.bytes.size(), file.size());
        // The creation date, "D:YYYYMMDDHHMMSSZ", follows the clock.
        const std::string date = "/CreationDate (D:";
        const auto at = std::search(file.begin(), file.end(), date.begin(), date.end()) - file.begin();
        ASSERT_LT(static_cast<std::size_t>(at), file.size());
        std::copy_n(file.begin() + at, date.size() + 15, stream.bytes.begin() + at);
        EXPECT_TRUE(stream.bytes == file);
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p1.bmp", "p2.bmp", "wide.pdf"}));
}

TEST_F(WideExportTest, Group4TakesRowsOfManyCellsInColumnPieces) {
    // 600,000 cells of 4 pixels: rows of 300 kB come whole, in strips, but a Group 4 coder's lists
    // of changes for them would be large: Group 4 takes them as column pieces, the others whole.
    ExportJob job = Job(4, 600000, 1, true);
    ASSERT_TRUE(PiecesInFileOrder(job.Grid, PlanPieces(job.Grid)));
    ASSERT_GT(job.Grid.Columns, kMostGroup4Cells);
    RowBytes rows;
    JobPictures(job).renderPieces(job, rows, PiecePlan{job.Grid.OutputWidth, 1});
    for (const Compression coding : {Compression::Group4, Compression::Deflate}) {
        job.Format = &FindArtworkFormat(Container::Tiff, coding);
        ExportArtwork(job, {});
        const DecodedPixels d = DecodeTiff(job.Output);
        EXPECT_EQ(d.Tiled, coding == Compression::Group4) << job.Format->Name;
        EXPECT_TRUE(d.Rows == rows.bytes) << job.Format->Name;
    }
    job.Format = &FindArtworkFormat(Container::Pdf, Compression::Group4);
    job.Output = folder / "wide.pdf";
    ExportArtwork(job, {});
    const TempFolder images;
    std::int64_t count = 0;
    const auto decoded = PdfImageRows(images, job.Output, job.Grid.OutputWidth, job.Grid.OutputHeight, count);
    EXPECT_EQ(count, (job.Grid.OutputWidth + kMostTileWidth - 1) / kMostTileWidth);
    EXPECT_TRUE(decoded == rows.bytes);
}

TEST_F(WideExportTest, RowsOfMoreThanAStripComeInColumnPieces) {
    // 9,600,000 pixels across (300,000 cells of 32): rows of 1.2 MB come whole, but a strip would
    // hold one each; every compressed form takes them as column pieces.
    ExportJob job = Job(32, 300000, 1, false);
    ASSERT_TRUE(PiecesInFileOrder(job.Grid, PlanPieces(job.Grid)));
    ASSERT_LE(job.Grid.Columns, kMostGroup4Cells);
    RowBytes rows;
    JobPictures(job).renderPieces(job, rows, PiecePlan{job.Grid.OutputWidth, 1});
    for (const Compression coding : {Compression::Group4, Compression::PackBits, Compression::Deflate}) {
        job.Format = &FindArtworkFormat(Container::Tiff, coding);
        ExportArtwork(job, {});
        const DecodedPixels d = DecodeTiff(job.Output);
        EXPECT_TRUE(d.Tiled) << job.Format->Name;
        EXPECT_TRUE(d.Rows == rows.bytes) << job.Format->Name;
    }
    job.Format = &FindArtworkFormat(Container::Pdf, Compression::Deflate);
    job.Output = folder / "wide.pdf";
    ExportArtwork(job, {});
    const TempFolder images;
    std::int64_t count = 0;
    const auto decoded = PdfImageRows(images, job.Output, job.Grid.OutputWidth, job.Grid.OutputHeight, count);
    EXPECT_EQ(count, (job.Grid.OutputWidth + kMostTileWidth - 1) / kMostTileWidth);
    EXPECT_TRUE(decoded == rows.bytes);
}

TEST(WidePieces, TheDrawingIsToldWhatTheWriterKeeps) {
    // The compressed forms keep strips or tiles being coded while the pieces are drawn; the
    // drawing shares its memory with them. The plain TIFF keeps nothing.
    const CellGrid grid = test::GridOf(4, 8500000, 1);
    for (const ArtworkFormat& format : ArtworkFormats()) {
        const TempFolder folder;
        const auto file = folder / (format.Kind == Container::Pdf ? "wide.pdf" : "wide.tif");
        ArtworkSource source;
        source.Grid = grid;
        std::optional<std::size_t> told;
        source.Pieces = [&](PieceSink& sink, const PiecePlan& plan, std::size_t sinkBytes) {
            told = sinkBytes;
            std::optional<BandStrip> blank;
            ForEachPiece(grid, plan, [&](const PiecePlace& place) {
                if (!blank || blank->width() != place.Width || blank->height() != place.Height)
                    blank.emplace(place.Width, place.Height);
                sink.consumePiece(BandPiece{place.Row, place.Top, place.Y, place.Left, &*blank});
            });
        };
        WriteArtworkFile(format, ArtworkHeader{grid.OutputWidth, grid.OutputHeight, 48000000, file.string()}, file, {},
                         nullptr, source, {});
        ASSERT_TRUE(told.has_value()) << format.Name;
        if (&format == &PlainTiffFormat()) {
            EXPECT_EQ(*told, 0u);
        } else {
            EXPECT_GE(*told, kStripMemory) << format.Name;
        }
    }
}

TEST(WideStripPlan, AGroup4CodersRowWideListsCountAgainstTheStripMemory) {
    // At 30,000,000 pixels a coder keeps 240 MB of changes: one thread codes, whatever the cores.
    const ArtworkHeader wide{30000000, 12, 48000000, "wide.tif"};
    EXPECT_EQ(PlanStrips(wide, 8, Group4ThreadBytes(wide.Width)).Threads, 1u);
    const ArtworkHeader a4{39685, 56126, 48000000, "a4.tif"};
    // An A4 row's lists cost little: a thread at most of the few the strip memory allows.
    EXPECT_GE(PlanStrips(a4, 8, Group4ThreadBytes(a4.Width)).Threads + 1, PlanStrips(a4, 8).Threads);
    EXPECT_GE(PlanStrips(a4, 8, Group4ThreadBytes(a4.Width)).Threads, std::min(2u, StripPipeline::DefaultThreads()));
}

struct RefusalCase {
    const char* name;
    const char* expected;  // in the message
    bool pdf, group4, stream, reveal;
};

class WideRefusalTest : public WideExportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WideRefusalTest, RefusedBeforeAnyFileExists) {
    // 2,078,740,152 x 12 pixels: whole bands would take gigabytes.
    const RefusalCase& c = GetParam();
    ExportJob job = Job(12, 173228346, 1, false);
    job.Output = folder / (c.pdf ? "wide.pdf" : "wide.tif");
    if (c.group4) job.Format = &FindArtworkFormat(c.pdf ? Container::Pdf : Container::Tiff, Compression::Group4);
    MemoryStream stream;
    if (c.stream) job.Stream = &stream;
    if (c.reveal) job.ExtraSinkOption = "--reveal";
    try {
        ExportArtwork(job, {});
        FAIL() << "not refused";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("MiB"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(stream.bytes.empty());
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p1.bmp", "p2.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WideRefusalTest,
    ::testing::Values(RefusalCase{"plain_tiff_to_a_stream", "to a stream", false, false, true, false},
                      RefusalCase{"reveal", "--reveal", false, false, false, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(WideDecoderFilm, ColumnPiecesHoldTheLinesAtTheirPlaces) {
    // A film 34,000,016 pixels across (not a multiple of 64) at line width 4: column pieces.
    for (const FilmAxis axis : {FilmAxis::X, FilmAxis::Y}) {
        const TempFolder folder;
        DecoderFilmJob job;
        job.Grid = test::GridOf(4, 8500004, 1);
        job.Dpi = 48000000;
        job.Axis = axis;
        job.Opaque = 3;
        job.Output = folder / "film.tif";
        ASSERT_FALSE(PiecesInFileOrder(job.Grid, PlanPieces(job.Grid)));
        WriteDecoderFilm(job, {});
        const auto file = test::ReadBytes(job.Output);
        const std::size_t rowBytes = (static_cast<std::size_t>(job.Grid.OutputWidth) + 7) / 8;
        ASSERT_EQ(file.size(), 326 + 4 * rowBytes);
        // Vertical lines: 1110 repeated, 0xEE a byte; horizontal: three rows of ink, one clear.
        for (std::size_t y = 0; y < 4; ++y) {
            const std::uint8_t expected = axis == FilmAxis::X ? 0xEE : (y < 3 ? 0xFF : 0x00);
            const auto begin = file.begin() + static_cast<std::ptrdiff_t>(326 + y * rowBytes);
            const auto wrong = std::find_if(begin, begin + static_cast<std::ptrdiff_t>(rowBytes),
                                            [&](std::uint8_t b) { return b != expected; });
            EXPECT_EQ(wrong - begin, static_cast<std::ptrdiff_t>(rowBytes)) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace latentra
