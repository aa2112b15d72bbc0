// The artwork's output forms judged by independent readers: libtiff decodes every compressed
// TIFF, Ghostscript renders the PDF at its own resolution, poppler and qpdf inspect it. Each
// must give back exactly the pixels the plain form holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/band_strip.h"
#include "engine/error.h"
#include "export/artwork_format.h"
#include "export/strip_pipeline.h"
#include "export/decoder_film.h"
#include "export/export_artwork.h"
#include "export/file_stream.h"
#include "tests/support/cell_grids.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;
using test::WriteBitmap;

// ---- pictures as packed rows ---------------------------------------------------------------

// 1-bit rows packed as the band strip packs them (1 = ink), padding bits zero.
struct Bitmap {
    // The two sizes are in pixels and Rows holds Height rows of rowBytes() bytes each. Blank
    // builds that shape, and the other functions index the rows by it without checking, so change
    // the sizes and Rows together.
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::vector<std::uint8_t>> Rows;

    // Equality compares whole bytes, padding included. Two equal pictures would differ if a reader
    // left stray bits after the last pixel, which is why the row and PBM readers call ClearPadding
    // before they return.
    bool operator==(const Bitmap&) const = default;
    // Rounds up to whole bytes: 77 pixels give (77 + 7) / 8 = 10 bytes, of which the last holds
    // five pixels and three padding bits.
    std::size_t rowBytes() const { return (static_cast<std::size_t>(Width) + 7) / 8; }
    // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with the mask 0x80 >> 2 =
    // 0x20. The bit is only ever switched on, and neither coordinate is checked, so callers clip
    // to the picture first.
    void set(std::int32_t x, std::int32_t y) {
        Rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

Bitmap Blank(std::int32_t width, std::int32_t height) {
    Bitmap b{width, height, {}};
    b.Rows.assign(static_cast<std::size_t>(height), std::vector<std::uint8_t>(b.rowBytes(), 0));
    return b;
}

// Clears the bits after the last pixel, which readers may fill as they like.
void ClearPadding(Bitmap& b) {
    // A width that fills its last byte has no padding. Without this return the shift below would
    // be 8, the mask would come out as 0, and the last eight real pixels of every row would be
    // wiped.
    if (b.Width % 8 == 0) return;
    // Keeps the top Width % 8 bits: for 77 pixels the remainder is 5, the shift is 3 and the mask
    // is 0xF8, so five pixels stay and three padding bits go.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - b.Width % 8));
    for (auto& row : b.Rows) row.back() &= mask;
}

// Where two bitmaps first differ, for a readable failure.
std::string FirstDifference(const Bitmap& a, const Bitmap& b) {
    // Unequal sizes must be caught first, because the loops below take their bounds from `a` alone
    // and index `b` with them.
    if (a.Width != b.Width || a.Height != b.Height) {
        return std::to_string(a.Width) + " x " + std::to_string(a.Height) + " against " + std::to_string(b.Width) +
               " x " + std::to_string(b.Height);
    }
    for (std::size_t y = 0; y < a.Rows.size(); ++y) {
        for (std::size_t i = 0; i < a.Rows[y].size(); ++i) {
            if (a.Rows[y][i] != b.Rows[y][i]) return "row " + std::to_string(y) + " byte " + std::to_string(i);
        }
    }
    return "none";
}

// Hands the bitmap to a sink in bands of `bandRows` rows, the last one shorter.
void RenderBitmap(const Bitmap& b, BandSink& sink, std::int32_t bandRows) {
    // The band number rises with the loop step: 61 rows in bands of 7 give bands 0 to 7 with seven
    // rows each and band 8 with the remaining five.
    std::int32_t band = 0;
    for (std::int32_t y = 0; y < b.Height; y += bandRows, ++band) {
        const std::int32_t rows = std::min(bandRows, b.Height - y);
        // Each band has a strip of its own that is destroyed at the end of the iteration, so a
        // sink has to use or copy the pixels before consumeBand returns.
        BandStrip strip(b.Width, rows);
        for (std::int32_t k = 0; k < rows; ++k) {
            const auto& source = b.Rows[static_cast<std::size_t>(y + k)];
            std::copy(source.begin(), source.end(), strip.row(k).begin());
        }
        sink.consumeBand(band, strip);
    }
}

// "YYYY:MM:DD HH:MM:SS".
bool IsTiffDateTime(const std::string& text) {
    // Each 'd' stands for one digit and every other character must match itself. Only the shape is
    // tested, not the ranges: "9999:99:99 99:99:99" would pass.
    const std::string shape = "dddd:dd:dd dd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 127 may have.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the very end does not produce an empty last line, so the callers can compare
    // the size of the result with the number of lines a tool printed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    // Splitting at any run of blanks makes the fields independent of how a tool pads its columns,
    // so they can be addressed by position.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// ---- readers ----------------------------------------------------------------------------------

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// What libtiff said while reading one file.
std::string g_tiffMessages;
// Installed for both errors and warnings by ReadTiff. It appends to the shared g_tiffMessages, so
// one file must be read completely before the next is opened; a message longer than 511 characters
// is cut.
int CollectMessage(TIFF*, void*, const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    g_tiffMessages += std::string(module != nullptr ? module : "") + ": " + text + "\n";
    // A non-zero result tells libtiff that the message is dealt with, so it does not go on to the
    // global handlers and print it as well.
    return 1;
}

struct DecodedTiff {
    // The members keep the defaults given here when the file lacks the field, so a test that
    // expects a value also notices that the tag is absent.
    Bitmap Pixels;
    std::uint16_t Compression = 0;
    std::uint16_t Photometric = 0;
    std::uint32_t Strips = 0;
    float XResolution = 0;
    float YResolution = 0;
    std::string Software, Artist, DateTime;
    bool BigTiff = false;
    std::uint32_t TileWidth = 0, TileLength = 0;  // 0: strips
    bool TilePaddingBlank = true;                 // every pixel of the tiles beyond the image is 0
    std::string Messages;  // libtiff's errors and warnings
};

// A tiled image tile by tile, as libtiff decodes each: its pixels into `d`, and whether what the
// tiles hold beyond the image's right and bottom edges is blank.
void ReadTiles(TIFF* tiff, DecodedTiff& d) {
    // Both sizes go into the result as well as steering the loops below. ReadTiff calls this only
    // for tiled files, so a TileWidth of 0 in a result means the image was stored in strips.
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &d.TileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &d.TileLength);
    const std::size_t tileRowBytes = (std::size_t{d.TileWidth} + 7) / 8;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    // The bit arithmetic below assumes one bit per pixel and rows padded to whole bytes. A file
    // with another sample layout would have a different tile size and is rejected here instead of
    // being misread.
    if (tile.size() != tileRowBytes * d.TileLength) throw std::runtime_error("unexpected tile size");
    Bitmap& b = d.Pixels;
    // Tiles have their full size even at the right and bottom edges, so the steps are whole tiles
    // and the last ones reach past the picture.
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(b.Height); y += d.TileLength) {
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(b.Width); x += d.TileWidth) {
            if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0) {
                throw std::runtime_error("libtiff cannot read the tile at " + std::to_string(x) + ", " +
                                         std::to_string(y) + ": " + g_tiffMessages);
            }
            for (std::uint32_t k = 0; k < d.TileLength; ++k) {
                for (std::uint32_t i = 0; i < d.TileWidth; ++i) {
                    // Picks pixel i with the highest bit first, the same order as Bitmap: i = 10
                    // is byte 1 shifted right by 5.
                    const bool ink = (tile[k * tileRowBytes + i / 8] >> (7 - i % 8)) & 1;
                    if (!ink) continue;
                    // In a picture 77 pixels wide with tiles of 64, the second tile starts at x =
                    // 64: its pixels 0 to 12 belong to the picture, and ink from pixel 13 on marks
                    // the padding as not blank.
                    if (y + k < static_cast<std::uint32_t>(b.Height) && x + i < static_cast<std::uint32_t>(b.Width)) {
                        b.set(static_cast<std::int32_t>(x + i), static_cast<std::int32_t>(y + k));
                    } else {
                        d.TilePaddingBlank = false;
                    }
                }
            }
        }
    }
}

DecodedTiff ReadTiff(const std::filesystem::path& file) {
    // The messages are shared by all reads, so they are emptied first; otherwise a complaint about
    // an earlier file would show up in this result.
    g_tiffMessages.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handlers are set on the open options rather than globally, so that what libtiff says
    // while opening the file is collected too.
    TIFFOpenOptionsSetErrorHandlerExtR(options, CollectMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, CollectMessage, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpenExt(file.c_str(), "r", options));
    // The options are needed only for the open call itself. They are freed before the null check
    // so that a failed open does not leak them.
    TIFFOpenOptionsFree(options);
    if (!tiff) throw std::runtime_error("libtiff cannot open " + file.string() + ": " + g_tiffMessages);
    DecodedTiff d;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &d.Compression);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &d.Photometric);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &d.XResolution);
    TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &d.YResolution);
    // Gives an empty string for a missing tag. The text is copied because the pointer belongs to
    // the open TIFF, which is closed when ReadTiff returns.
    const auto text = [&](ttag_t tag) {
        const char* value = nullptr;
        return TIFFGetField(tiff.get(), tag, &value) == 1 && value != nullptr ? std::string(value) : std::string();
    };
    d.Software = text(TIFFTAG_SOFTWARE);
    d.Artist = text(TIFFTAG_ARTIST);
    d.DateTime = text(TIFFTAG_DATETIME);
    d.Strips = TIFFNumberOfStrips(tiff.get());
    d.BigTiff = TIFFIsBigTIFF(tiff.get()) != 0;
    // The blank bitmap has to exist before either reading path: ReadTiles only switches bits on,
    // and the row reader writes straight into the rows.
    d.Pixels = Blank(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    if (TIFFIsTiled(tiff.get()) != 0) {
        // This path needs no ClearPadding, because ReadTiles sets only pixels inside the width and
        // the padding bits stay zero from Blank.
        ReadTiles(tiff.get(), d);
        d.Messages = g_tiffMessages;
        return d;
    }
    // Rows are read from top to bottom because compressed strips can only be decoded forwards. The
    // bits arrive as stored, whatever the photometric tag says, so the tests check that tag
    // separately.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), d.Pixels.Rows[y].data(), y) < 0) {
            throw std::runtime_error("libtiff cannot read row " + std::to_string(y) + ": " + g_tiffMessages);
        }
    }
    ClearPadding(d.Pixels);
    d.Messages = g_tiffMessages;
    return d;
}

// A binary PBM as Ghostscript and pdfimages write it: 1 = black.
Bitmap ReadPbm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    std::int32_t width = 0, height = 0;
    in >> magic >> std::ws;
    while (in.peek() == '#') in.ignore(1 << 20, '\n');  // Ghostscript names itself in a comment
    in >> width >> height;
    // Exactly one blank separates the height from the pixels. Skipping more would be wrong, since
    // the first pixel bytes may themselves have the value of a blank.
    in.get();
    if (magic != "P4" || !in) throw std::runtime_error("not a binary PBM: " + file.string());
    Bitmap b = Blank(width, height);
    // A binary PBM packs its rows just as Bitmap does, highest bit first and padded to whole
    // bytes, so they are read without conversion.
    for (auto& row : b.Rows) in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    // A read past the end sets the stream's fail state, and the reads after it do nothing, so one
    // check after the loop covers every row.
    if (!in) throw std::runtime_error("short PBM: " + file.string());
    ClearPadding(b);
    return b;
}

test::Outcome RunTool(const TempFolder& folder, const std::string& program, const std::vector<std::string>& arguments) {
    // The helper takes the arguments before the program; this wrapper lets the tests name them in
    // the order of a command line.
    return test::RunProgram(folder, arguments, program);
}

// The page as Ghostscript paints it at `dpi`: every warning and error goes to stderr.
Bitmap RenderPdf(const TempFolder& folder, const std::filesystem::path& pdf, int dpi, std::string& messages) {
    // The resolution must be that of the artwork: then one image pixel covers one device pixel and
    // the page can be compared bit for bit.
    const auto pbm = folder / "page.pbm";
    const test::Outcome o = RunTool(folder, "/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                                                        "-r" + std::to_string(dpi), "-o", pbm.string(), pdf.string()});
    // Filled before the exit code is looked at. Ghostscript can succeed and still complain, so the
    // callers also expect this text to be empty.
    messages = o.out + o.err;
    if (o.exitCode != 0) throw std::runtime_error("gs failed: " + messages);
    Bitmap page = ReadPbm(pbm);
    // Removed so that the folder holds no leftover of the reader and a later rendering cannot pick
    // up an old page.
    std::filesystem::remove(pbm);
    return page;
}

// The image as stored in the PDF, decoded by poppler.
Bitmap StoredImage(const TempFolder& folder, const std::filesystem::path& pdf) {
    const test::Outcome o = RunTool(folder, "/usr/bin/pdfimages", {pdf.string(), (folder / "stored").string()});
    // Anything on stderr counts as a failure, even with exit code 0, because poppler reports
    // damaged streams there and may go on.
    if (o.exitCode != 0 || !o.err.empty()) throw std::runtime_error("pdfimages: " + o.err);
    // pdfimages numbers its output from 000, and only the first image is read. This suits files
    // written from bands, which hold the page as one image; pages made of column pieces are
    // rendered instead.
    Bitmap image = ReadPbm(folder / "stored-000.pbm");
    std::filesystem::remove(folder / "stored-000.pbm");
    return image;
}

// ---- any band source through every compressed form ---------------------------------------

struct Pattern {
    // The name becomes part of the test's name, so it must be unique among the patterns and made
    // of letters and digits. `draw` is given a blank bitmap of the stated size.
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::function<void(Bitmap&)> draw;
};
// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the parameter as raw bytes.
void PrintTo(const Pattern& p, std::ostream* out) { *out << p.name; }

// Rows of alternating runs whose lengths come from `lengths`, each row starting afresh.
void DrawRuns(Bitmap& b, const std::function<std::int32_t(std::int32_t row, std::int32_t index)>& lengths) {
    for (std::int32_t y = 0; y < b.Height; ++y) {
        // Every row begins with paper, so ink is run 1, 3, 5 and so on of the row. A row that
        // should start with ink cannot be drawn this way.
        bool ink = false;
        std::int32_t x = 0;
        for (std::int32_t i = 0; x < b.Width; ++i) {
            // A length below 1 counts as 1, so x moves on in every step and the loop ends; several
            // patterns rely on this, as their random lengths can be 0. The last run is cut at the
            // right edge.
            const std::int32_t end = std::min(b.Width, x + std::max(1, lengths(y, i)));
            if (ink) {
                for (; x < end; ++x) b.set(x, y);
            }
            x = end;
            ink = !ink;
        }
    }
}

// kColumnCases refers to these entries by position (0, 4, 5 and 7), so new patterns belong at the
// end. Each random pattern makes its own generator with a fixed seed, so drawing it again gives
// the same picture.
const Pattern kPatterns[] = {
    {"Noise", 77, 61, [](Bitmap& b) {
         std::mt19937 random(7);
         for (std::int32_t y = 0; y < b.Height; ++y)
             for (std::int32_t x = 0; x < b.Width; ++x)
                 if (random() & 1) b.set(x, y);
     }},
    {"AllInk", 100, 9, [](Bitmap& b) {
         for (std::int32_t y = 0; y < b.Height; ++y)
             for (std::int32_t x = 0; x < b.Width; ++x) b.set(x, y);
     }},
    {"AllPaper", 33, 5, [](Bitmap&) {}},
    {"OnePixelWide", 1, 40, [](Bitmap& b) {
         // With a width of 1 each row is one byte with seven padding bits; rows 0, 3, 6 up to 39
         // carry ink, so the coders meet both an unchanged and a changed row.
         for (std::int32_t y = 0; y < b.Height; y += 3) b.set(0, y);
     }},
    // Every make-up code, the shared ones and runs longer than the longest code.
    {"LongRuns", 12000, 24, [](Bitmap& b) {
         // Static, so that the inner function can use the array without capturing it. The values
         // sit on and beside the multiples of 64 where the code for a run changes.
         static const std::int32_t lengths[] = {63, 64, 65, 127, 128, 1727, 1728, 1729, 1791, 1792, 1793,
                                                2559, 2560, 2561, 2623, 2624, 2625, 5183, 5184, 7000};
         DrawRuns(b, [](std::int32_t y, std::int32_t i) {
             // The starting place in the list moves by one each row, and y % 3 - 1 shifts the
             // lengths by -1, 0 or +1. Row 0 begins with 63 - 1 = 62, row 1 with 64 and row 2 with
             // 65 + 1 = 66.
             return lengths[static_cast<std::size_t>(y + i) % std::size(lengths)] + (y % 3) - 1;
         });
     }},
    // Edges drifting sideways by -5 to +5 pixels a row: every vertical code, pass and horizontal modes.
    {"DriftingEdges", 300, 80, [](Bitmap& b) {
         std::mt19937 random(11);
         std::vector<std::int32_t> edges;
         // The edges start at 3, 12, 21 and so on to 291, which makes 33. They are used in pairs
         // as the start and end of an ink run, and the odd last one is never drawn.
         for (std::int32_t x = 3; x < b.Width; x += 9) edges.push_back(x);
         for (std::int32_t y = 0; y < b.Height; ++y) {
             for (std::size_t e = 0; e + 1 < edges.size(); e += 2)
                 for (std::int32_t x = std::max(0, edges[e]); x < std::min(b.Width, edges[e + 1]); ++x) b.set(x, y);
             // The remainder 0 to 10 is cast to a signed type before 5 is taken off, since
             // unsigned arithmetic would wrap. Edges may drift out of the picture or cross: the
             // loop above clips them, and a crossed pair draws nothing.
             for (auto& e : edges) e += static_cast<std::int32_t>(random() % 11) - 5;
         }
     }},
    // Rows repeated in runs of 50 across strip and chunk boundaries, as rows of cells repeat.
    {"RepeatedRowsAcrossStrips", 90001, 300, [](Bitmap& b) {
         std::mt19937 random(9);
         // Six source rows, each used 50 times, cover the 300 rows: y / 50 runs from 0 to 5. A
         // greater height needs more source rows here, or the index leaves the bitmap.
         Bitmap runs = Blank(b.Width, 6);
         DrawRuns(runs, [&](std::int32_t, std::int32_t) { return static_cast<std::int32_t>(random() % 30); });
         for (std::int32_t y = 0; y < b.Height; ++y) b.Rows[static_cast<std::size_t>(y)] = runs.Rows[static_cast<std::size_t>(y / 50)];
     }},
    // Wide enough that the rows fill several strips, so strips and chunks join mid-image.
    {"SeveralStrips", 90001, 300, [](Bitmap& b) {
         // A row of 90,001 pixels takes 11,251 bytes, so the 300 rows are 3,375,300 bytes before
         // coding. The last pixel stands alone in its byte.
         std::mt19937 random(5);
         DrawRuns(b, [&](std::int32_t, std::int32_t) { return static_cast<std::int32_t>(random() % 40); });
     }},
};

class CompressedFormTest : public ::testing::TestWithParam<std::tuple<Pattern, Compression>> {
protected:
    // Draws the picture anew for each call. Because the patterns are repeatable, a test can write
    // one copy and compare the decoded file with it.
    Bitmap Picture() const {
        const Pattern& p = std::get<0>(GetParam());
        Bitmap b = Blank(p.width, p.height);
        p.draw(b);
        return b;
    }
    void Write(const ArtworkFormat& format, const Bitmap& b, const std::filesystem::path& file) const {
        // The bands of 7 rows do not line up with the picture heights or with powers of two, so
        // the writers must gather rows across band borders. The null pointer stands where the pipe
        // test passes a stream of its own.
        WriteArtworkFile(format, ArtworkHeader{b.Width, b.Height, 12000000, file.string()}, file, {}, nullptr,
                         [&](BandSink& sink) { RenderBitmap(b, sink, 7); }, {}, {});
    }
    TempFolder folder;
};

TEST_P(CompressedFormTest, LibtiffDecodesTheTiffToTheSamePixels) {
    const Compression coding = std::get<1>(GetParam());
    const Bitmap picture = Picture();
    const auto file = folder / "out.tif";
    Write(FindArtworkFormat(Container::Tiff, coding), picture, file);
    const DecodedTiff d = ReadTiff(file);
    const std::uint16_t expected = coding == Compression::Group4     ? COMPRESSION_CCITTFAX4
                                   : coding == Compression::PackBits ? COMPRESSION_PACKBITS
                                                                     : COMPRESSION_ADOBE_DEFLATE;
    EXPECT_EQ(d.Compression, expected);
    // Warnings are collected as well as errors, so a file that decodes correctly but has a
    // questionable tag still fails.
    EXPECT_EQ(d.Messages, "");
    EXPECT_TRUE(d.Pixels == picture) << FirstDifference(d.Pixels, picture);
    // Only the two patterns 90,001 pixels wide come here. They are meant to cross strip borders,
    // and this fails if a change to the strip size ever leaves them in a single strip.
    if (picture.Width > 80000) {
        EXPECT_GT(d.Strips, 1u);
    }
}

using CompressedPdfTest = CompressedFormTest;

// The suite name is an alias of CompressedFormTest: it shares the fixture but is instantiated on
// its own, without PackBits, which a PDF does not take here.
TEST_P(CompressedPdfTest, PopplerFindsTheSamePixelsInThePdf) {
    const Compression coding = std::get<1>(GetParam());
    const Bitmap picture = Picture();
    const auto file = folder / "out.pdf";
    Write(FindArtworkFormat(Container::Pdf, coding), picture, file);
    // Stored samples are DeviceGray, 0 black; the PBM pdfimages writes has 1 for black.
    const Bitmap stored = StoredImage(folder, file);
    EXPECT_TRUE(stored == picture) << FirstDifference(stored, picture);
    // Reading the image back exercises only its own stream; qpdf also goes through the
    // cross-reference table and the other objects.
    const test::Outcome check = RunTool(folder, "/usr/bin/qpdf", {"--check", file.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so pattern and coding are joined directly, as in "NoiseG4".
std::string PatternCaseName(const ::testing::TestParamInfo<std::tuple<Pattern, Compression>>& p) {
    const Compression c = std::get<1>(p.param);
    return std::string(std::get<0>(p.param).name) +
           (c == Compression::Group4 ? "G4" : c == Compression::PackBits ? "PackBits" : "Deflate");
}

INSTANTIATE_TEST_SUITE_P(Patterns, CompressedFormTest,
                         ::testing::Combine(::testing::ValuesIn(kPatterns),
                                            ::testing::Values(Compression::Group4, Compression::PackBits,
                                                              Compression::Deflate)),
                         PatternCaseName);
// A PDF takes Flate or Group 4.
INSTANTIATE_TEST_SUITE_P(Patterns, CompressedPdfTest,
                         ::testing::Combine(::testing::ValuesIn(kPatterns),
                                            ::testing::Values(Compression::Group4, Compression::Deflate)),
                         PatternCaseName);

// ---- rows too wide to hold: column pieces into tiles -------------------------------------

// Hands the bitmap to a piece sink as the generator hands out rows too wide to hold: column
// pieces `width` pixels wide (a multiple of 64), each running down the whole bitmap `rows` rows
// at a time.
void RenderColumns(const Bitmap& b, PieceSink& sink, std::int64_t width, std::int32_t rows) {
    // The columns are the outer loop: a column is handed out from top to bottom before the next
    // begins. The refusal tests below check that a writer insists on this order.
    for (std::int64_t left = 0; left < b.Width; left += width) {
        // The last column takes what is left: a width of 300 in pieces of 128 gives 128, 128 and
        // 44 pixels.
        const auto w = static_cast<std::int32_t>(std::min<std::int64_t>(width, b.Width - left));
        for (std::int32_t y = 0; y < b.Height; y += rows) {
            const std::int32_t h = std::min(rows, b.Height - y);
            BandStrip strip(w, h);
            for (std::int32_t k = 0; k < h; ++k) {
                const auto& source = b.Rows[static_cast<std::size_t>(y + k)];
                // Dividing by 8 is exact only because a column starts at a multiple of 64 pixels:
                // the column at 128 begins at byte 16. Another width would need the bits shifted.
                const auto from = source.begin() + static_cast<std::ptrdiff_t>(left / 8);
                std::copy(from, from + static_cast<std::ptrdiff_t>(strip.row(k).size()), strip.row(k).begin());
            }
            // The piece carries the top row, the left pixel and a pointer to a strip that lives
            // only for this iteration, so the sink must be done with it when it returns.
            sink.consumePiece(BandPiece{0, 0, y, left, &strip});
        }
    }
}

// pieceWidth goes both into the header and into RenderColumns, and it must be a multiple of 64.
// pieceRows sets only how many rows each piece has and need not match the tile height.
struct ColumnCase {
    const char* name;
    std::size_t pattern;  // in kPatterns
    std::int64_t pieceWidth;
    std::int32_t pieceRows;
};
void PrintTo(const ColumnCase& c, std::ostream* out) { *out << c.name; }

// kPdfColumnCases takes entries 0, 1 and 3 from here by position, so keep the order when adding
// cases.
const ColumnCase kColumnCases[] = {
    // 77 pixels: a whole tile and a short one, both padded below.
    {"Noise", 0, 64, 5},
    // Three columns of tiles, the last 44 pixels of a 128 wide.
    {"DriftingEdges", 5, 128, 7},
    // Two columns of tiles 65,536 pixels wide (8 KiB a row: tiles of 128 rows), three tiles down.
    {"SeveralTilesDown", 7, 65536, 13},
    {"LongRuns", 4, 4096, 24},
};

class TiledTiffTest : public ::testing::TestWithParam<std::tuple<ColumnCase, Compression>> {};

TEST_P(TiledTiffTest, LibtiffDecodesTheTilesOfColumnPiecesToTheSamePixels) {
    const ColumnCase& c = std::get<0>(GetParam());
    const Compression coding = std::get<1>(GetParam());
    const Pattern& p = kPatterns[c.pattern];
    Bitmap picture = Blank(p.width, p.height);
    p.draw(picture);
    const TempFolder folder;
    const auto file = folder / "tiled.tif";
    ArtworkHeader header{picture.Width, picture.Height, 12000000, file.string()};
    // Has to be set before Create: it is how the writer learns that it will get column pieces, and
    // the width must equal the one given to RenderColumns.
    header.PieceWidth = c.pieceWidth;
    {
        // The writer is declared after the pending file and so is destroyed before the stream it
        // writes to. finish() must come before commit(), because the file gets its name with the
        // commit and has to be complete by then.
        PendingFile pending(file);
        const auto writer = FindArtworkFormat(Container::Tiff, coding).Create(pending.stream(), header);
        ASSERT_TRUE(writer->takesColumnPieces());
        RenderColumns(picture, *writer, c.pieceWidth, c.pieceRows);
        writer->finish();
        pending.commit();
    }
    const DecodedTiff d = ReadTiff(file);
    EXPECT_EQ(d.Messages, "");
    EXPECT_EQ(d.TileWidth, static_cast<std::uint32_t>(c.pieceWidth));
    EXPECT_EQ(d.TileLength % 16, 0u);
    // Zero is also a multiple of 16, so the check above would accept a file without tiles; this
    // one does not.
    EXPECT_GE(d.TileLength, 16u);
    EXPECT_TRUE(d.Pixels == picture) << FirstDifference(d.Pixels, picture);
    EXPECT_TRUE(d.TilePaddingBlank);
    EXPECT_EQ(d.Photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_FLOAT_EQ(d.XResolution, 1200.0f);
    // With -D tiffinfo decodes the data as well as listing the tags, which makes it a second pass
    // over every tile.
    const test::Outcome info = RunTool(folder, "/usr/bin/tiffinfo", {"-D", file.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
}

TEST(TiledTiff, PiecesOutOfOrderOrTooFewAreRefused) {
    // At 200 pixels and a piece width of 64 the writer expects four columns, three of 64 pixels
    // and one of 8.
    Bitmap picture = Blank(200, 20);
    const TempFolder folder;
    ArtworkHeader header{picture.Width, picture.Height, 12000000, (folder / "t.tif").string()};
    header.PieceWidth = 64;
    const auto make = [&](bandsave::OutputStream& stream) {
        return FindArtworkFormat(Container::Tiff, Compression::Deflate).Create(stream, header);
    };
    {
        PendingFile pending(folder / "t.tif");
        const auto writer = make(pending.stream());
        BandStrip strip(64, 20);
        // The second column before the first.
        EXPECT_THROW(writer->consumePiece(BandPiece{0, 0, 0, 64, &strip}), std::logic_error);
    }
    {
        PendingFile pending(folder / "t.tif");
        const auto writer = make(pending.stream());
        BandStrip strip(64, 20);
        // One column of the four is delivered, complete from top to bottom, so it is finish() that
        // has to notice the three that are absent.
        writer->consumePiece(BandPiece{0, 0, 0, 0, &strip});
        EXPECT_THROW(writer->finish(), Error);
    }
    // Neither pending file was committed, so nothing may remain in the folder, neither the target
    // nor a temporary.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

std::string ColumnCaseName(const ::testing::TestParamInfo<std::tuple<ColumnCase, Compression>>& p) {
    const Compression c = std::get<1>(p.param);
    return std::string(std::get<0>(p.param).name) +
           (c == Compression::Group4 ? "G4" : c == Compression::PackBits ? "PackBits" : "Deflate");
}

INSTANTIATE_TEST_SUITE_P(Columns, TiledTiffTest,
                         ::testing::Combine(::testing::ValuesIn(kColumnCases),
                                            ::testing::Values(Compression::Group4, Compression::PackBits,
                                                              Compression::Deflate)),
                         ColumnCaseName);

struct PdfColumnCase {
    ColumnCase columns;
    std::int64_t dpi;  // x 10 000
};
void PrintTo(const PdfColumnCase& c, std::ostream* out) { *out << c.columns.name; }

const PdfColumnCase kPdfColumnCases[] = {
    {kColumnCases[0], 12000000},
    {kColumnCases[1], 12000000},
    {kColumnCases[3], 12000000},
    // 900 inches at 100 dpi: a page unit of 5 points, each pixel 0.144 of them.
    {{"WiderThan200Inches", 7, 65536, 13}, 1000000},
};

class ColumnPdfTest : public ::testing::TestWithParam<std::tuple<PdfColumnCase, Compression>> {};

TEST_P(ColumnPdfTest, ImagesSideBySidePaintThePixelsOfColumnPieces) {
    const PdfColumnCase& pc = std::get<0>(GetParam());
    const ColumnCase& c = pc.columns;
    const Compression coding = std::get<1>(GetParam());
    const Pattern& p = kPatterns[c.pattern];
    Bitmap picture = Blank(p.width, p.height);
    p.draw(picture);
    const TempFolder folder;
    const auto file = folder / "wide.pdf";
    ArtworkHeader header{picture.Width, picture.Height, pc.dpi, file.string()};
    // As for the tiles, the width must be known before Create; here it decides how the page is
    // divided into images.
    header.PieceWidth = c.pieceWidth;
    {
        PendingFile pending(file);
        const auto writer = FindArtworkFormat(Container::Pdf, coding).Create(pending.stream(), header);
        ASSERT_TRUE(writer->takesColumnPieces());
        RenderColumns(picture, *writer, c.pieceWidth, c.pieceRows);
        writer->finish();
        pending.commit();
    }
    std::string messages;
    // The header holds the resolution times 10,000 and Ghostscript wants plain dpi: 12000000
    // becomes 1200 and 1000000 becomes 100.
    const Bitmap page = RenderPdf(folder, file, static_cast<int>(pc.dpi / 10000), messages);
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(page == picture) << FirstDifference(page, picture);

    // An image a column piece wide, the last one up to the right edge, each as tall as the page.
    const test::Outcome list = RunTool(folder, "/usr/bin/pdfimages", {"-list", file.string()});
    const std::vector<std::string> rows = Lines(list.out);
    // Rounded up: 77 pixels in pieces of 64 need 2 images, 12,000 in pieces of 4096 need 3, and
    // 90,001 in pieces of 65,536 need 2.
    const std::int64_t images = (picture.Width + c.pieceWidth - 1) / c.pieceWidth;
    // pdfimages prints two heading lines before the images. This must be an ASSERT, because the
    // loop below indexes the lines without checking.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 + images)) << list.out;
    for (std::int64_t k = 0; k < images; ++k) {
        const std::vector<std::string> f = Words(rows[static_cast<std::size_t>(2 + k)]);
        ASSERT_GE(f.size(), 10u) << list.out;
        const std::int64_t width = std::min<std::int64_t>(c.pieceWidth, picture.Width - k * c.pieceWidth);
        // The fields compared are the image number, width, height and encoding. pdfimages names
        // CCITT data "ccitt", while Flate data is listed simply as "image".
        EXPECT_EQ((std::vector<std::string>{f[1], f[3], f[4], f[8]}),
                  (std::vector<std::string>{std::to_string(k), std::to_string(width), std::to_string(picture.Height),
                                            coding == Compression::Group4 ? "ccitt" : "image"}));
    }
    const test::Outcome check = RunTool(folder, "/usr/bin/qpdf", {"--check", file.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "");
}

TEST(ColumnPdf, PiecesOutOfOrderOrTooFewAreRefused) {
    const TempFolder folder;
    ArtworkHeader header{200, 20, 12000000, (folder / "t.pdf").string()};
    header.PieceWidth = 64;
    // Both codings write the same path in turn; this works because no pending file is committed,
    // so each round starts with an empty folder.
    for (const Compression coding : {Compression::Deflate, Compression::Group4}) {
        const auto make = [&](bandsave::OutputStream& stream) {
            return FindArtworkFormat(Container::Pdf, coding).Create(stream, header);
        };
        {
            PendingFile pending(folder / "t.pdf");
            const auto writer = make(pending.stream());
            BandStrip strip(64, 20);
            EXPECT_THROW(writer->consumePiece(BandPiece{0, 0, 0, 64, &strip}), std::logic_error);
        }
        {
            PendingFile pending(folder / "t.pdf");
            const auto writer = make(pending.stream());
            BandStrip strip(64, 20);
            writer->consumePiece(BandPiece{0, 0, 0, 0, &strip});
            EXPECT_THROW(writer->finish(), Error);
        }
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

std::string PdfColumnCaseName(const ::testing::TestParamInfo<std::tuple<PdfColumnCase, Compression>>& p) {
    return std::string(std::get<0>(p.param).columns.name) + (std::get<1>(p.param) == Compression::Group4 ? "G4" : "Flate");
}

INSTANTIATE_TEST_SUITE_P(Columns, ColumnPdfTest,
                         ::testing::Combine(::testing::ValuesIn(kPdfColumnCases),
                                            ::testing::Values(Compression::Group4, Compression::Deflate)),
                         PdfColumnCaseName);

// ---- the export in every form against the plain file --------------------------------------

class ExportFormTest : public ::testing::TestWithParam<bool> {
protected:
    // A small artwork at 600 dpi from pictures with edges in both directions.
    ExportJob Job(const std::string& output) {
        WriteBitmap(folder / "p1.bmp", 23, 17, [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; });
        // Written in both modes although only the dot mode reads it, so the folder listing
        // expected by the tests is the same for bars and dots.
        WriteBitmap(folder / "p2.bmp", 17, 23, [](int x, int y) { return (x + y) % 4 < 2; });
        ExportJob job;
        // Cells of 12 pixels, 53 across and 41 down, make the 636 x 492 pixels that the PDF test
        // looks for.
        job.Grid = test::GridOf(12, 53, 41);
        job.DotWidth = 5;
        job.Dpi = 6000000;
        job.ShiftRange = 4;
        job.Picture1 = folder / "p1.bmp";
        if (GetParam()) {
            job.Mode = ExportMode::DotMode;
            job.Picture2 = folder / "p2.bmp";
        }
        job.Output = folder / output;
        return job;
    }
    // Leaves Format unset, so the .tif name gives the form without compression. The file stays in
    // the folder as plain.tif, where a test can read its tags again.
    Bitmap Plain() {
        ExportJob job = Job("plain.tif");
        ExportArtwork(job, {});
        return ReadTiff(job.Output).Pixels;
    }
    TempFolder folder;
};

TEST_P(ExportFormTest, EveryCompressedTiffHoldsThePlainPixelsAndFields) {
    const Bitmap plain = Plain();
    const DecodedTiff reference = ReadTiff(folder / "plain.tif");
    for (const Compression coding : {Compression::Group4, Compression::PackBits, Compression::Deflate}) {
        ExportJob job = Job("out.tif");
        job.Format = &FindArtworkFormat(Container::Tiff, coding);
        std::vector<int> positions;
        // Collects the progress positions so that their start and their number can be checked
        // after the export.
        ExportArtwork(job, [&](int p) { positions.push_back(p); });
        const DecodedTiff d = ReadTiff(job.Output);
        EXPECT_EQ(d.Messages, "");
        EXPECT_TRUE(d.Pixels == plain) << job.Format->Name << ": " << FirstDifference(d.Pixels, plain);
        EXPECT_EQ(d.Photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_FLOAT_EQ(d.XResolution, 600.0f);
        EXPECT_FLOAT_EQ(d.YResolution, 600.0f);
        // The plain file's texts, without its padding.
        EXPECT_EQ(d.Software, "latentra.example Latentra 10.1 https://latentra.example/");
        EXPECT_EQ(d.Artist, reference.Artist);
        EXPECT_TRUE(IsTiffDateTime(d.DateTime)) << d.DateTime;
        EXPECT_FALSE(d.BigTiff);
        EXPECT_EQ(positions.front(), 0);
        // The 41 is the number of cell rows in the grid, so changing the grid in Job() changes
        // this count too.
        EXPECT_EQ(positions.size(), 41u + 3u);
        // The same name is replaced in each round, and the exact listing shows that no temporary
        // stays behind.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"out.tif", "p1.bmp", "p2.bmp", "plain.tif"}));
    }
}

TEST_P(ExportFormTest, TiffinfoAndTiff2pdfReadTheGroup4FileWithoutComplaint) {
    ExportJob job = Job("g4.tif");
    job.Format = &FindArtworkFormat(Container::Tiff, Compression::Group4);
    ExportArtwork(job, {});
    const test::Outcome info = RunTool(folder, "/usr/bin/tiffinfo", {"-D", "g4.tif"});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out;
    const test::Outcome pdf = RunTool(folder, "/usr/bin/tiff2pdf", {"-o", "converted.pdf", "g4.tif"});
    EXPECT_EQ(pdf.exitCode, 0);
    EXPECT_EQ(pdf.out + pdf.err, "");
}

TEST_P(ExportFormTest, GhostscriptPaintsThePdfPageAsThePlainPixels) {
    const Bitmap plain = Plain();
    for (const Compression coding : {Compression::Deflate, Compression::Group4}) {
        ExportJob job = Job("out.pdf");
        // For Deflate the format is left unset, so this round also tests that the .pdf name alone
        // chooses a form; the listing further down then shows an image that is not CCITT.
        if (coding == Compression::Group4) job.Format = &FindArtworkFormat(Container::Pdf, coding);
        ExportArtwork(job, {});
        std::string messages;
        const Bitmap page = RenderPdf(folder, job.Output, 600, messages);
        EXPECT_EQ(messages, "");
        EXPECT_TRUE(page == plain) << FirstDifference(page, plain);

        // 636 x 492 pixels at 600 dpi: 76.32 x 59.04 points.
        const test::Outcome info = RunTool(folder, "/usr/bin/pdfinfo", {"-box", "out.pdf"});
        EXPECT_NE(info.out.find("Page size:       76.32 x 59.04 pts"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("TrimBox:             0.00     0.00    76.32    59.04"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
        const test::Outcome list = RunTool(folder, "/usr/bin/pdfimages", {"-list", "out.pdf"});
        // One image row: page 1, image 0, 636 x 492, gray, 1 component of 1 bit, at 600 x 600 ppi.
        const std::vector<std::string> rows = Lines(list.out);
        // Two heading lines and a single image: artwork delivered in bands is one image, unlike
        // the column pieces above.
        ASSERT_EQ(rows.size(), 3u) << list.out;
        const std::vector<std::string> f = Words(rows[2]);
        ASSERT_GE(f.size(), 14u) << list.out;
        EXPECT_EQ((std::vector<std::string>{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]}),
                  (std::vector<std::string>{"1", "0", "image", "636", "492", "gray", "1", "1"}));
        EXPECT_EQ(f[8], coding == Compression::Group4 ? "ccitt" : "image");
        EXPECT_EQ(f[9], "no");
        // Fields 12 and 13 are the resolutions poppler works out from the image size and its place
        // on the page, so they also test the scaling, not just a stored number.
        EXPECT_EQ(f[12] + " " + f[13], "600 600");
        const test::Outcome check = RunTool(folder, "/usr/bin/qpdf", {"--check", "out.pdf"});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_EQ(check.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportFormTest, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Dots" : "Bars"); });

// ---- the page, the file's choice and its limits ----------------------------------------------

TEST(PdfPage, SidesBeyond200InchesUseALargerUnit) {
    TempFolder folder;
    const auto file = folder / "wide.pdf";
    // 3000 pixels at 10 dpi: 300 inches, 21 600 points, so two points a unit.
    const Bitmap picture = Blank(3000, 20);
    WriteArtworkFile(FindArtworkFormat(Container::Pdf, Compression::Deflate), ArtworkHeader{3000, 20, 100000, file.string()}, file, {}, nullptr,
                     [&](BandSink& sink) { RenderBitmap(picture, sink, 20); }, {}, {});
    const std::string text = test::Slurp(file);
    // A user unit exists only from PDF 1.6 on, so the version in the first line has to agree with
    // the /UserUnit expected below.
    EXPECT_EQ(text.substr(0, 9), "%PDF-1.6\n");
    // The unit applies to both sides: the 20 rows are 2 inches or 144 points and so appear as 72.
    EXPECT_NE(text.find("/MediaBox [0 0 10800 72] /TrimBox [0 0 10800 72] /UserUnit 2"), std::string::npos);
    const test::Outcome check = RunTool(folder, "/usr/bin/qpdf", {"--check", file.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

struct PageCase {
    std::int32_t width, height;
    std::int64_t dpi;        // x 10 000
    const char* mediaBox;    // as written
};
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.width << " x " << c.height << " at " << c.dpi; }

class PdfPageSizeTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PdfPageSizeTest, IsThePixelsOverTheResolutionInPoints) {
    const PageCase& c = GetParam();
    TempFolder folder;
    const auto file = folder / "page.pdf";
    const Bitmap picture = Blank(c.width, c.height);
    WriteArtworkFile(FindArtworkFormat(Container::Pdf, Compression::Group4), ArtworkHeader{c.width, c.height, c.dpi, ""},
                     file, {}, nullptr, [&](BandSink& sink) { RenderBitmap(picture, sink, 5); }, {}, {});
    const std::string text = test::Slurp(file);
    // /Resources must follow the boxes directly, which also shows that no /UserUnit stands between
    // them, even for the side of exactly 14,400 points.
    EXPECT_NE(text.find(std::string("/MediaBox ") + c.mediaBox + " /TrimBox " + c.mediaBox + " /Resources"),
              std::string::npos)
        << text.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfPageSizeTest, ::testing::Values(
    PageCase{1000, 1500, 3000000, "[0 0 240 360]"},
    PageCase{9924, 14028, 12000000, "[0 0 595.44 841.68]"},
    PageCase{7, 1, 30000, "[0 0 168 24]"},
    PageCase{1, 3, 70000, "[0 0 10.28571 30.85714]"},         // 72 / 7, rounded to five decimals
    PageCase{1000, 999, 12345678, "[0 0 58.32 58.26168]"},    // 1234.5678 dpi
    PageCase{14400, 1, 720000, "[0 0 14400 1]"}));             // 200 inches: the largest side in points

TEST(ArtworkFormatFor, TheNameAndTheCompressionChooseTheForm) {
    // The addresses are compared, not the contents: a format is one shared object, and other code
    // recognises the plain form by its address.
    EXPECT_EQ(&ArtworkFormatFor("a.tif", std::nullopt), &PlainTiffFormat());
    EXPECT_EQ(&ArtworkFormatFor("a.tif", Compression::None), &PlainTiffFormat());
    EXPECT_EQ(ArtworkFormatFor("a.tif", Compression::Group4).Name, "TIFF, CCITT Group 4");
    // The suffix is matched whatever its case, whereas the compression name is not: "G4" is
    // unknown in the last check.
    EXPECT_EQ(ArtworkFormatFor("a.PDF", std::nullopt).Name, "PDF");
    EXPECT_EQ(ArtworkFormatFor("a.pdf", Compression::Group4).Name, "PDF, CCITT Group 4");
    EXPECT_EQ(ArtworkFormatFor("a.pdf", Compression::Deflate).Coding, Compression::Deflate);
    EXPECT_THROW(ArtworkFormatFor("a.pdf", Compression::PackBits), Error);
    EXPECT_THROW(ArtworkFormatFor("a.pdf", Compression::None), Error);
    EXPECT_EQ(ParseCompression("g4"), Compression::Group4);
    EXPECT_EQ(ParseCompression("G4"), std::nullopt);
}

TEST(ArtworkFormats, OnlyThePlainFormHasTheSingleStripLimit) {
    // 40 000 x 960 000 pixels: 4.8 GB of pixels in one strip.
    const ArtworkHeader huge{40000, 960000, 12000000, "huge.tif"};
    try {
        PlainTiffFormat().CheckLimits(huge);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The artwork is too large for a TIFF file without compression: 4800000000 bytes of "
                               "pixels, at most 4294967295; use --compression g4 or a PDF");
    }
    for (const ArtworkFormat& format : ArtworkFormats()) {
        if (&format != &PlainTiffFormat()) {
            EXPECT_NO_THROW(format.CheckLimits(huge)) << format.Name;
        }
    }
}

// A stream that keeps what is written, for looking at a file's first bytes.
class MemoryStream final : public bandsave::OutputStream {
public:
    void setPosition(std::uint64_t offset) override { position_ = offset; }
    void write(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Grows only when the write passes the end, so going back to patch earlier bytes keeps
        // what follows; a gap left by a forward jump is filled with zeros.
        if (bytes_.size() < position_ + size) bytes_.resize(position_ + size);
        std::copy(bytes, bytes + size, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += size;
    }
    std::uint64_t position() const override { return position_; }
    std::vector<std::uint8_t> bytes_;

private:
    std::uint64_t position_ = 0;
};

// Counts where it is and keeps nothing: a stream that seems to hold gigabytes already.
class CountingStream final : public bandsave::OutputStream {
public:
    explicit CountingStream(std::uint64_t start) : position_(start) {}
    void setPosition(std::uint64_t offset) override { position_ = offset; }
    // Only the position advances, so a file can seem to begin near ten billion bytes without any
    // of them being stored.
    void write(const void*, std::size_t size) override { position_ += size; }
    std::uint64_t position() const override { return position_; }

private:
    std::uint64_t position_;
};

TEST(PdfTableOfObjects, PlacesBeyondItsTenDigitsAreRefused) {
    // The cross-reference table gives each object's place in ten digits: a PDF whose objects
    // lie beyond 9,999,999,999 bytes cannot be found in it.
    const Bitmap picture = Blank(300, 40);
    // Writes one complete PDF from the given start and returns how many bytes it took; an Error
    // from the writer passes through to the caller.
    const auto write = [&](Compression coding, std::uint64_t start) {
        CountingStream stream(start);
        const auto writer = FindArtworkFormat(Container::Pdf, coding).Create(stream, {300, 40, 12000000, "x.pdf"});
        RenderBitmap(picture, *writer, 7);
        writer->finish();
        return stream.position() - start;
    };
    for (const Compression coding : {Compression::Deflate, Compression::Group4}) {
        // Measured from position 0 first, so that the start below can be placed to end the file
        // around the limit without a fixed size in the test.
        const std::uint64_t size = write(coding, 0);
        // Ending at the ten digits' last byte: the table itself lies within them.
        EXPECT_NO_THROW(write(coding, 10000000000 - size));
        // The first start lets the file begin inside the limit and cross it after 100 bytes; the
        // second lies beyond it from the first byte.
        for (const std::uint64_t start : {std::uint64_t{10000000000} - 100, std::uint64_t{10000000000}}) {
            try {
                write(coding, start);
                FAIL() << "not refused from " << start;
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find("too large for a PDF file"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("at most 9999999999"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(CompressedTiff, BigTiffOnlyWhereTheCodingCouldPass4GiB) {
    struct Case {
        ArtworkHeader header;
        Compression coding;
        std::uint8_t version;  // 42 classic, 43 BigTIFF
    };
    // The uncompressed size alone does not decide: the A3 case has 7013 x 79,400 bytes, about 557
    // MB, and still needs BigTIFF for Group 4, because the choice is made before the coded size is
    // known.
    const Case cases[] = {
        {{39700, 56100, 48000000, "a4.tif"}, Compression::Group4, 42},     // A4 at 4800 dpi
        {{39700, 56100, 48000000, "a4.tif"}, Compression::Deflate, 42},
        {{80000, 440000, 48000000, "big.tif"}, Compression::Deflate, 43},   // 4.4 GB of pixels
        {{80000, 440000, 48000000, "big.tif"}, Compression::PackBits, 43},
        {{56100, 79400, 48000000, "a3.tif"}, Compression::Group4, 43},     // a worst case of 5 GB
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        // The header is written when the writer begins; no band is needed to see it.
        { auto writer = FindArtworkFormat(Container::Tiff, c.coding).Create(stream, c.header); }
        ASSERT_GE(stream.bytes_.size(), 4u);
        EXPECT_EQ(stream.bytes_[0], 'I');
        // The version is a 16-bit number in the third and fourth bytes. The 'I' above means the
        // low byte comes first, so byte 2 alone holds 42 or 43.
        EXPECT_EQ(stream.bytes_[2], c.version) << c.header.Width << " x " << c.header.Height;
    }
}

// A pipe: bytes only in order, as standard output takes them.
class PipeStream final : public bandsave::OutputStream {
public:
    void setPosition(std::uint64_t offset) override {
        // Moving to the current end changes nothing and is allowed, so a writer may state its
        // position as long as it never leaves the order.
        if (offset != bytes_.size()) throw Error("a pipe cannot seek");
    }
    void write(const void* data, std::size_t size) override {
        const auto* b = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), b, b + size);
    }
    std::uint64_t position() const override { return bytes_.size(); }
    std::vector<std::uint8_t> bytes_;
};

TEST(ArtworkFormats, FormsThatWriteInOrderGoToAPipeAndTheOthersAreRefusedFirst) {
    const Bitmap picture = Blank(300, 40);
    for (const ArtworkFormat& format : ArtworkFormats()) {
        PipeStream pipe;
        const auto write = [&] {
            WriteArtworkFile(format, ArtworkHeader{300, 40, 12000000, "-"}, "", {}, &pipe,
                             [&](BandSink& sink) { RenderBitmap(picture, sink, 12); }, {}, {});
        };
        if (format.InOrder) {
            EXPECT_NO_THROW(write()) << format.Name;
            EXPECT_GT(pipe.bytes_.size(), 100u) << format.Name;
        } else {
            try {
                write();
                // ADD_FAILURE rather than FAIL, which would return from the test and leave the
                // remaining forms untried.
                ADD_FAILURE() << format.Name << ": no error";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), "A " + std::string(format.Name) +
                                                     " file cannot be written to a stream (it is finished out of "
                                                     "order): give a file name");
            }
            // The refusal has to come before the first byte, since what has gone into a pipe
            // cannot be taken back.
            EXPECT_TRUE(pipe.bytes_.empty()) << format.Name;
        }
    }
}

// ---- failures leave nothing behind ---------------------------------------------------------

class FormFailureTest : public ::testing::TestWithParam<const ArtworkFormat*> {};

TEST_P(FormFailureTest, TooFewRowsLeavesNoFile) {
    TempFolder folder;
    const auto file = folder / ("out" + std::string(GetParam()->Suffix));
    { std::ofstream(file) << "the old artwork"; }
    const Bitmap picture = Blank(40, 30);
    try {
        // The header promises 31 rows while the picture has 30, so the bands all succeed and the
        // shortage can only be found at the end.
        WriteArtworkFile(*GetParam(), ArtworkHeader{40, 31, 12000000, file.string()}, file, {}, nullptr,
                         [&](BandSink& sink) { RenderBitmap(picture, sink, 10); }, {}, {});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The artwork writer was given 30 of 31 rows");
    }
    EXPECT_EQ(test::Slurp(file), "the old artwork");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{file.filename().string()}));
}

TEST_P(FormFailureTest, AFileThatCannotGrowLeavesNothingBehind) {
    TempFolder folder;
    const auto file = folder / ("out" + std::string(GetParam()->Suffix));
    { std::ofstream(file) << "the old artwork"; }
    // Random bytes do not compress, so each form has to put out far more than the limit of 3000
    // bytes set below: the pixels alone are 500 x 300 = 150,000. A width of 4000 leaves no padding
    // bits to clear.
    Bitmap picture = Blank(4000, 300);
    std::mt19937 random(3);
    for (auto& row : picture.Rows)
        for (auto& byte : row) byte = static_cast<std::uint8_t>(random());
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with EFBIG, whose text is the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        WriteArtworkFile(*GetParam(), ArtworkHeader{4000, 300, 12000000, file.string()}, file, {}, nullptr,
                         [&](BandSink& sink) { RenderBitmap(picture, sink, 12); }, {}, {});
    } catch (const Error& error) {
        message = error.what();
    }
    // The limit holds for the whole process, so it is restored before the checks, which may
    // themselves write output.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(message.find("Cannot write " + file.string() + ": File too large"), std::string::npos) << message;
    EXPECT_EQ(test::Slurp(file), "the old artwork");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{file.filename().string()}));
}

// Hands out pointers into the shared list rather than copies, so a form keeps the address by which
// the plain one is recognised.
std::vector<const ArtworkFormat*> AllForms() {
    std::vector<const ArtworkFormat*> forms;
    for (const ArtworkFormat& f : ArtworkFormats()) forms.push_back(&f);
    return forms;
}

INSTANTIATE_TEST_SUITE_P(Forms, FormFailureTest, ::testing::ValuesIn(AllForms()), [](const auto& p) {
    // Keeps only letters and digits, as GoogleTest demands: "TIFF, CCITT Group 4" becomes
    // "TIFFCCITTGroup4".
    std::string name;
    for (char c : p.param->Name) if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
});

// ---- the decoder film in every form ---------------------------------------------------------

TEST(DecoderFilmForms, EachFormHoldsThePlainFilm) {
    TempFolder folder;
    DecoderFilmJob job;
    job.Grid = test::GridOf(10, 30, 20);
    job.Dpi = 3000000;
    job.Axis = FilmAxis::Y;
    job.Opaque = 4;
    job.Output = folder / "plain.tif";
    WriteDecoderFilm(job, {});
    const Bitmap plain = ReadTiff(job.Output).Pixels;
    job.Output = folder / "g4.tif";
    job.Format = &FindArtworkFormat(Container::Tiff, Compression::Group4);
    WriteDecoderFilm(job, {});
    const DecodedTiff g4 = ReadTiff(job.Output);
    EXPECT_EQ(g4.Compression, COMPRESSION_CCITTFAX4);
    EXPECT_TRUE(g4.Pixels == plain) << FirstDifference(g4.Pixels, plain);
    job.Output = folder / "film.pdf";
    // The Group 4 TIFF format must be taken out again; with it unset, the .pdf name chooses the
    // form.
    job.Format = nullptr;
    WriteDecoderFilm(job, {});
    std::string messages;
    // The 300 is job.Dpi divided by 10,000; the two must change together for the pixels to match.
    const Bitmap page = RenderPdf(folder, job.Output, 300, messages);
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(page == plain) << FirstDifference(page, plain);
}

}  // namespace
}  // namespace latentra

namespace latentra {
namespace {

// ---- the ordered worker pool --------------------------------------------------------------

TEST(StripPipeline, StripsComeOutInOrderWhateverTheThreadsFinishFirst) {
    // Neither vector has a lock, so the test depends on the pipeline never running the emitting
    // function twice at once.
    std::vector<std::int64_t> order;
    std::vector<std::uint8_t> joined;
    {
        // Rows of 3 bytes, 4 rows to a strip and 101 rows in all: 25 full strips and a last one,
        // number 25, with a single row.
        StripPipeline pipeline(
            3, 4, 101,
            [](StripWork& w) {
                // Later strips finish first: the order out must not follow the order of finishing.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (w.Index % 5 == 0 ? 5 : 1)));
                w.Coded.assign(w.Raw.begin(), w.Raw.end());
                // Adding 1 to each byte shows that the coder's output is emitted and not the raw
                // rows.
                for (auto& byte : w.Coded) byte = static_cast<std::uint8_t>(byte + 1);
                if (!w.RowAbove.empty()) w.Check = w.RowAbove[0];
            },
            [&](const StripWork& w) {
                order.push_back(w.Index);
                joined.insert(joined.end(), w.Coded.begin(), w.Coded.end());
                EXPECT_EQ(w.Last, w.Index == 25);
                // The row above a strip is the last row of the strip before.
                if (w.Index > 0) {
                    // The row above strip i is row 4i - 1, whose first byte is 3(4i - 1) = 12i -
                    // 3. For strip 1 that is row 3 and the value 9. The cast wraps it just as the
                    // rows below do.
                    EXPECT_EQ(w.Check, static_cast<std::uint8_t>(w.Index * 12 - 3));
                }
            },
            true, 6);
        for (int r = 0; r < 101; ++r) {
            // Byte n of the whole input has the value n modulo 256, so the final check can find
            // any lost, doubled or exchanged byte.
            const std::uint8_t row[3] = {static_cast<std::uint8_t>(r * 3), static_cast<std::uint8_t>(r * 3 + 1),
                                         static_cast<std::uint8_t>(r * 3 + 2)};
            pipeline.addRow(row);
        }
        pipeline.finish();
    }
    std::vector<std::int64_t> expected(26);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    ASSERT_EQ(joined.size(), 303u);
    for (std::size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(joined[i], static_cast<std::uint8_t>(i + 1)) << i;
}

TEST(StripPipeline, ACodersErrorReachesTheCallerAndNothingAfterItIsEmitted) {
    std::vector<std::int64_t> emitted;
    StripPipeline pipeline(
        1, 1, 50,
        [](StripWork& w) {
            // With one row to a strip, strip 7 is row 7, well before the end of the 50 rows.
            if (w.Index == 7) throw Error("strip 7 cannot be coded");
        },
        [&](const StripWork& w) { emitted.push_back(w.Index); }, false, 3);
    std::string message;
    try {
        // The error may come out of a later addRow or only out of finish(), depending on when the
        // coder runs, so both calls lie inside the try.
        for (int r = 0; r < 50; ++r) {
            const std::uint8_t row = 0;
            pipeline.addRow(&row);
        }
        pipeline.finish();
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "strip 7 cannot be coded");
    // Strips 0 to 6 must all be there: the ones before the failed strip are still emitted, even
    // though the caller gets an exception.
    EXPECT_EQ(emitted, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(StripPipeline, MoreOrFewerRowsThanTheArtworkHasAreRefused) {
    const auto nothing = [](StripWork&) {};
    const auto ignore = [](const StripWork&) {};
    const std::uint8_t row = 0;
    StripPipeline few(1, 2, 3, nothing, ignore, false, 2);
    few.addRow(&row);
    few.addRow(&row);
    // Two of three rows fill one strip exactly, so no half-filled strip gives the shortage away;
    // finish() has to compare the row count.
    EXPECT_THROW(few.finish(), Error);
    StripPipeline many(1, 2, 1, nothing, ignore, false, 2);
    many.addRow(&row);
    // An extra row is refused by addRow itself, without waiting for finish().
    EXPECT_THROW(many.addRow(&row), Error);
}

}  // namespace
}  // namespace latentra
