// latentra-picture-bench: makes pictures as large as an artwork without holding them (PNG and TIFF
// written row by row, the blocks bench/make_bitmap.py draws), and decodes one plainly, every row
// through libpng or libtiff into one row buffer, to set the streaming readers' times against.
//   latentra-picture-bench make png1|png8|tiffg4|tifflzw FILE WIDTH HEIGHT
//   latentra-picture-bench decode FILE
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes large synthetic pictures to disc, or reads one back in full, with main choosing the path
// from the arguments. Both makers prepare two finished rows, one for each phase of the block
// pattern, and write the matching one for each y, so memory grows with the width and not with the
// height. The decoders pull every row through the library into one reused buffer and drop the
// pixels. Only an exit status comes out: 0 for success, 1 for a failure the code detects, 2 for a
// wrong command line.
int Usage() {
    std::fputs("usage: latentra-picture-bench make png1|png8|tiffg4|tifflzw FILE WIDTH HEIGHT\n"
               "       latentra-picture-bench decode FILE\n",
               stderr);
    return 2;
}

// Black where (x / block + y / block) is even, as bench/make_bitmap.py draws.
bool White(std::uint32_t x, std::uint32_t y, std::uint32_t block) { return (x / block + y / block) % 2 != 0; }

int MakePng(const char* file, std::uint32_t width, std::uint32_t height, int depth) {
    std::FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failure in any call below ends the
    // function with 1.
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A sixteenth of the width but at least 8: width 8000 gives 500, while width 100 gives 6 and
    // is raised to 8. The floor also keeps White from dividing by zero.
    const std::uint32_t block = std::max<std::uint32_t>(8, width / 16);
    std::vector<png_byte> rows[2];
    // White depends on y only through the parity of y / block, so two rows cover the whole
    // picture: phase 0 is the row at y = 0, phase 1 the one at y = block.
    for (int phase = 0; phase < 2; ++phase) {
        rows[phase].assign(depth == 1 ? (width + 7) / 8 : width, 0);
        for (std::uint32_t x = 0; x < width; ++x)
            if (White(x, static_cast<std::uint32_t>(phase) * block, block)) {
                // The leftmost pixel sits in the highest bit: x = 10 sets 0x20 in byte 1. The row
                // starts as zeros, which is black, so only white pixels need a write.
                if (depth == 1) rows[phase][x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
                else rows[phase][x] = 255;
            }
    }
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows[(y / block) % 2].data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disc only here, so a full disc can first show in the result of
    // fclose.
    return std::fclose(out) == 0 ? 0 : 1;
}

int MakeTiff(const char* file, std::uint32_t width, std::uint32_t height, bool group4) {
    TIFF* tiff = TIFFOpen(file, "w8");  // BigTIFF: an 8-bit picture this large passes 4 GiB uncompressed
    if (tiff == nullptr) return 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, group4 ? 1 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With MINISWHITE a set bit is black, the reverse of the 1-bit PNG, so the loop below sets
    // bits where White is false.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, group4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    // A strip is compressed as a unit. At width 100000 it holds 512 x 12500 bytes (6.4 MB) for
    // Group 4 and 16 x 100000 bytes (1.6 MB) for LZW.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, group4 ? 512 : 16);
    const std::uint32_t block = std::max<std::uint32_t>(8, width / 16);
    std::vector<std::uint8_t> rows[2];
    for (int phase = 0; phase < 2; ++phase) {
        rows[phase].assign(group4 ? (width + 7) / 8 : width, 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool white = White(x, static_cast<std::uint32_t>(phase) * block, block);
            if (group4 && !white) rows[phase][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (!group4) rows[phase][x] = white ? 255 : 0;
        }
    }
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFWriteScanline(tiff, rows[(y / block) % 2].data(), y, 0) < 0) return 1;
    // Closing flushes the last strip and writes the directory, without which a reader finds no
    // picture.
    TIFFClose(tiff);
    return 0;
}

int DecodePng(const char* file) {
    std::FILE* in = std::fopen(file, "rb");
    if (in == nullptr) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    // A width or height above 1,000,000 makes png_read_info fail, which returns 1 through the
    // setjmp above.
    png_set_user_limits(png, 1'000'000, 1'000'000);
    png_read_info(png, info);
    png_read_update_info(png, info);
    // No transformation was asked for, so rows keep the file's own depth: a 1-bit row 10 pixels
    // wide takes 2 bytes.
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return 0;
}

int DecodeTiff(const char* file) {
    TIFF* tiff = TIFFOpen(file, "r");
    if (tiff == nullptr) return 1;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
    // Rows are asked for in ascending order because a compressed strip decodes forwards; going
    // back would mean decoding it again from its start.
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return 1;
    TIFFClose(tiff);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "decode") {
        unsigned char head[4] = {};
        std::FILE* f = std::fopen(argv[2], "rb");
        if (f == nullptr || std::fread(head, 1, 4, f) != 4) return 1;
        std::fclose(f);
        // 0x89 is the first byte of the PNG signature. Anything else goes to libtiff, whose
        // refusal to open it gives 1.
        return head[0] == 0x89 ? DecodePng(argv[2]) : DecodeTiff(argv[2]);
    }
    if (argc != 6 || std::string(argv[1]) != "make") return Usage();
    const std::string kind = argv[2];
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    if (kind == "png1") return MakePng(argv[3], width, height, 1);
    if (kind == "png8") return MakePng(argv[3], width, height, 8);
    if (kind == "tiffg4") return MakeTiff(argv[3], width, height, true);
    if (kind == "tifflzw") return MakeTiff(argv[3], width, height, false);
    return Usage();
}
