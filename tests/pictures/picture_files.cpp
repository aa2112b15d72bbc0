// Test pictures written with libpng, libtiff and libjpeg; any failure aborts the test program.
#include "tests/pictures/picture_files.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/run_program.h"

namespace latentra::test {

namespace {

// Turns a per-pixel colour function into PNG, TIFF and JPEG files, builds an EXIF orientation
// block that can go into a JPEG, and has Pillow judge picture files independently. The three
// writers share one path: set the header fields for the requested kind, pack rows from pixel(x,
// y), hand them to the library, then finish the file. Grey is their common reduction to one level,
// rounded to nearest by the 500; the bilevel and palette kinds split its result at 128. A file
// that cannot be opened throws, while a libpng error or a failed TIFF write aborts.
std::uint8_t Grey(const Rgba& p) { return static_cast<std::uint8_t>((299 * p.r + 587 * p.g + 114 * p.b + 500) / 1000); }

// Owns the stdio handle for the PNG and JPEG writers, whose libraries write to it but leave
// closing it to the caller. As a local of the writer it closes after the library's finishing call
// has written its last bytes.
struct File {
    explicit File(const std::filesystem::path& path) : f(std::fopen(path.c_str(), "wb")) {
        if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    }
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
    std::FILE* f;
};

}  // namespace

void WritePng(const std::filesystem::path& file, std::int32_t width, std::int32_t height, PngKind kind,
              const PixelFunction& pixel) {
    File out(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero value, so an error in the calls
    // below ends the program instead of leaving a half-written picture for a test to read.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, out.f);
    const auto w = static_cast<png_uint_32>(width), h = static_cast<png_uint_32>(height);
    // These defaults already describe Grey8, and a case changes just what differs. Grey8Interlaced
    // differs only in the interlace argument of png_set_IHDR.
    int type = PNG_COLOR_TYPE_GRAY, depth = 8, channels = 1;
    switch (kind) {
    case PngKind::Grey8: break;
    case PngKind::Grey8Interlaced: break;
    case PngKind::Palette1: type = PNG_COLOR_TYPE_PALETTE; depth = 1; break;
    case PngKind::Rgb8: type = PNG_COLOR_TYPE_RGB; channels = 3; break;
    case PngKind::Rgba8: type = PNG_COLOR_TYPE_RGB_ALPHA; channels = 4; break;
    case PngKind::Grey16: depth = 16; break;
    }
    png_set_IHDR(png, info, w, h, depth, type,
                 kind == PngKind::Grey8Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // White first in the palette, so black is index 1 and a reader must look colours up.
    png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
    // The palette has to be set before png_write_info, which writes the chunks that stand ahead of
    // the pixels.
    if (kind == PngKind::Palette1) png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    // The whole picture is held in memory because png_write_image wants pointers to all rows at
    // once and goes over them seven times for an Adam7 picture.
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        std::vector<png_byte>& row = rows[static_cast<std::size_t>(y)];
        // Palette1 gets a byte per pixel, more than its packed row needs (10 pixels use 2 of 10
        // bytes). The zero fill matters there: only dark pixels set a bit, and the others must
        // stay index 0.
        row.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * (depth == 16 ? 2 : 1), 0);
        for (std::int32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            const auto i = static_cast<std::size_t>(x);
            switch (kind) {
            case PngKind::Grey8:
            case PngKind::Grey8Interlaced: row[i] = Grey(p); break;
            case PngKind::Palette1:
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                if (Grey(p) < 128) row[i / 8] |= static_cast<png_byte>(0x80 >> (i % 8));
                break;
            case PngKind::Rgb8: row[3 * i] = p.r; row[3 * i + 1] = p.g; row[3 * i + 2] = p.b; break;
            case PngKind::Rgba8:
                row[4 * i] = p.r; row[4 * i + 1] = p.g; row[4 * i + 2] = p.b; row[4 * i + 3] = p.a;
                break;
            // Both bytes are equal, so byte order does not matter: 200 gives C8 C8, which is 51400
            // = 200 * 257.
            case PngKind::Grey16: row[2 * i] = row[2 * i + 1] = Grey(p); break;  // v * 257
            }
        }
    }
    std::vector<png_bytep> pointers;
    // Taken once the rows are filled and `rows` no longer changes, so the pointers stay valid
    // through the write.
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// Writes strips or, for TiledRgb alone, tiles; rowsPerStrip has no effect on the tiled kind. The
// tags are set before the first pixel data, because libtiff fixes the layout and the codec from
// them when writing begins.
void WriteTiff(const std::filesystem::path& file, std::int32_t width, std::int32_t height, TiffKind kind,
               const PixelFunction& pixel, std::uint32_t rowsPerStrip) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + file.string());
    const auto w = static_cast<std::uint32_t>(width);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    // LZW stays in force for RgbaUnassociated and PlanarRgb16 too, whose cases do not name a
    // compression.
    std::uint16_t compression = COMPRESSION_LZW;
    switch (kind) {
    // With MINISWHITE a set bit is black, which matches rowOf setting bits for dark pixels.
    case TiffKind::Group4: bits = 1; photometric = PHOTOMETRIC_MINISWHITE; compression = COMPRESSION_CCITTFAX4; break;
    case TiffKind::LzwGrey8: break;
    case TiffKind::TiledRgb: samples = 3; photometric = PHOTOMETRIC_RGB; compression = COMPRESSION_ADOBE_DEFLATE; break;
    case TiffKind::Palette4: bits = 4; photometric = PHOTOMETRIC_PALETTE; compression = COMPRESSION_PACKBITS; break;
    case TiffKind::RgbaUnassociated: samples = 4; photometric = PHOTOMETRIC_RGB; break;
    case TiffKind::PlanarRgb16: bits = 16; samples = 3; photometric = PHOTOMETRIC_RGB; planar = PLANARCONFIG_SEPARATE; break;
    }
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // RGB accounts for three of the four samples, so the fourth has to be declared: alpha that the
    // colours have not been multiplied by.
    if (kind == TiffKind::RgbaUnassociated) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<std::uint16_t> red(16, 0), green(16, 0), blue(16, 0);
    if (kind == TiffKind::Palette4) {
        // Index 3 is white, index 9 black, the rest colours no pixel uses.
        for (int i = 0; i < 16; ++i) red[i] = static_cast<std::uint16_t>(i * 4000);
        red[3] = green[3] = blue[3] = 65535;
        red[9] = green[9] = blue[9] = 0;
        // libtiff takes the length of these arrays from the bits per sample, 1 << 4 = 16 entries,
        // so that tag must be set before this one.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Bytes in one packed row of one plane, rounded up. For 10 pixels: Group4 (10 + 7) / 8 = 2,
    // TiledRgb 30, and PlanarRgb16 20 for each of its three planes.
    const std::size_t planeBytes = (std::size_t{w} * bits * (planar == PLANARCONFIG_SEPARATE ? 1 : samples) + 7) / 8;
    // Packs row y afresh on each call. `plane` matters only to PlanarRgb16, which asks for the
    // same pixel once per plane, so the pixel function must answer the same every time.
    const auto rowOf = [&](std::int32_t y, int plane) {
        std::vector<std::uint8_t> row(planeBytes, 0);
        for (std::int32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            const auto i = static_cast<std::size_t>(x);
            switch (kind) {
            case TiffKind::Group4:
                if (Grey(p) < 128) row[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
                break;
            case TiffKind::LzwGrey8: row[i] = Grey(p); break;
            case TiffKind::TiledRgb: row[3 * i] = p.r; row[3 * i + 1] = p.g; row[3 * i + 2] = p.b; break;
            case TiffKind::Palette4:
                // Two pixels share a byte, the even one in the high half: dark then light gives
                // 0x93.
                row[i / 2] |= static_cast<std::uint8_t>((Grey(p) < 128 ? 9 : 3) << (i % 2 == 0 ? 4 : 0));
                break;
            case TiffKind::RgbaUnassociated:
                row[4 * i] = p.r; row[4 * i + 1] = p.g; row[4 * i + 2] = p.b; row[4 * i + 3] = p.a;
                break;
            case TiffKind::PlanarRgb16: {
                // Multiplying by 257 stretches 0..255 over the full 16 bits, 255 becoming 65535.
                // The bytes are copied in the machine's own order, which is how libtiff expects
                // 16-bit samples.
                const std::uint16_t v = static_cast<std::uint16_t>((plane == 0 ? p.r : plane == 1 ? p.g : p.b) * 257);
                std::memcpy(row.data() + 2 * i, &v, 2);
                break;
            }
            }
        }
        return row;
    };
    if (kind == TiffKind::TiledRgb) {
        // TIFF requires tile sides to be multiples of 16, so this is the smallest; a 20 x 40
        // picture takes 2 x 3 tiles.
        const std::uint32_t side = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        std::vector<std::uint8_t> tile(side * side * 3);
        for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(height); ty += side)
            for (std::uint32_t tx = 0; tx < w; tx += side) {
                // The part of an edge tile outside the picture stays zero instead of keeping
                // pixels of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = ty; y < std::min<std::uint32_t>(ty + side, static_cast<std::uint32_t>(height)); ++y) {
                    const std::vector<std::uint8_t> row = rowOf(static_cast<std::int32_t>(y), 0);
                    // Picture coordinates become tile coordinates: pixel (17, 18) in the tile at
                    // (16, 16) starts at (2 * 16 + 1) * 3 = 99.
                    for (std::uint32_t x = tx; x < std::min(tx + side, w); ++x)
                        for (int c = 0; c < 3; ++c) tile[((y - ty) * side + (x - tx)) * 3 + c] = row[x * 3 + c];
                }
                if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) std::abort();
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Planes go one after the other, each from top to bottom, because compressed strips can
        // only be written in row order.
        for (int plane = 0; plane < (planar == PLANARCONFIG_SEPARATE ? samples : 1); ++plane)
            for (std::int32_t y = 0; y < height; ++y) {
                std::vector<std::uint8_t> row = rowOf(y, plane);
                if (TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
                    std::abort();
            }
    }
    // Writes out the last strip and the directory holding the tags, without which the file cannot
    // be read.
    TIFFClose(tiff);
}

void WriteJpeg(const std::filesystem::path& file, std::int32_t width, std::int32_t height, bool grey, bool progressive,
               int quality, const PixelFunction& pixel, const std::string& exif) {
    File out(file);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard one prints the message and exits the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.f);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from in_color_space, so it follows the input fields, and the quality
    // and progression calls come after it to override what it sets.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    if (!exif.empty()) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    }
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * (grey ? 1 : 3));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            if (grey) {
                row[static_cast<std::size_t>(x)] = Grey(p);
            } else {
                row[3 * static_cast<std::size_t>(x)] = p.r;
                row[3 * static_cast<std::size_t>(x) + 1] = p.g;
                row[3 * static_cast<std::size_t>(x) + 2] = p.b;
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Needs all `height` rows to have been written; it flushes the remaining data to the file, so
    // it comes before the destroy call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

// Builds 32 bytes: the 6-byte prefix, then a TIFF structure of 26. Offsets inside that structure
// count from the byte-order mark, not from the prefix.
std::string ExifOrientationBlock(int orientation, bool bigEndian) {
    std::string block("Exif\0\0", 6);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // For 0x0112 in two bytes the shifts run 8, 0 when big-endian (01 12) and 0, 8 when
            // little-endian (12 01).
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            block.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    block += bigEndian ? "MM" : "II";
    put(42, 2);
    put(8, 4);           // the first IFD right after this header
    put(1, 2);           // one entry:
    put(0x0112, 2);      //   Orientation
    put(3, 2);           //   SHORT
    put(1, 4);           //   one value,
    put(static_cast<std::uint32_t>(orientation), 2);  // held in the entry, left-justified
    // Padding written apart from the value: as one big-endian 4-byte number, 6 would become 00 00
    // 00 06 and its first two bytes would read as 0.
    put(0, 2);
    put(0, 4);           // no next IFD
    return block;
}

// Runs the script once for all files and throws with its error output if it exits non-zero. The
// result is keyed by the name the script prints, a repeated name keeping the later entry.
std::map<std::string, Judged> PillowLevels(const std::vector<std::filesystem::path>& files, bool upright) {
    TempFolder folder;
    std::vector<std::string> arguments = {std::string(LATENTRA_TEST_SOURCE_DIR) + "/pictures/pillow_brightness.py"};
    if (upright) arguments.push_back("--upright");
    for (const auto& f : files) arguments.push_back(f.string());
    const Outcome o = RunProgram(folder, arguments, "/usr/bin/python3");
    if (o.exitCode != 0) throw std::runtime_error("Pillow failed: " + o.err);
    std::map<std::string, Judged> judged;
    std::istringstream lines(o.out);
    std::string name, hex;
    Judged j;
    // Fields are split at white space, so a printed name must not contain any. Reading stops at
    // the first record that does not parse.
    while (lines >> name >> j.width >> j.height >> hex) {
        j.levels.clear();
        // Two hex digits per level: "00ff80" gives 0, 255, 128.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            j.levels.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        judged[name] = j;
    }
    return judged;
}

}  // namespace latentra::test
