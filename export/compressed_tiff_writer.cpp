// Compressed TIFF: the strips coded in parallel (strip_pipeline.h) and laid into a TIFF that
// libtiff itself writes over the output stream, with the plain file's image fields. The file is
// BigTIFF when the coding's worst case could pass classic TIFF's 4 GiB. Artwork that comes in
// column pieces (rows too wide to hold) is cut into tiles a piece wide instead, each coded on
// its own as TIFF wants, so only a few tiles are held whatever the width.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export/artwork_writers.h"
#include "export/group4_coder.h"
#include "export/strip_coders.h"
#include "export/tiff_output.h"

#include <zlib.h>

namespace latentra {

namespace {

std::uint64_t RowBytes(const ArtworkHeader& header) { return (static_cast<std::uint64_t>(header.Width) + 7) / 8; }

// How a tiled file is cut: tiles `Width` pixels wide and `Length` rows long, Across x Down of them.
struct TileShape {
    std::int64_t Width = 0;  // 0: strips
    std::int32_t Length = 0;
    std::int64_t Across = 0;
    std::int64_t Down = 0;
};

TileShape TilesOf(const ArtworkHeader& header, std::int32_t length) {
    TileShape shape;
    if (header.PieceWidth <= 0) return shape;
    shape.Width = header.PieceWidth;
    shape.Length = length;
    shape.Across = (std::int64_t{header.Width} + shape.Width - 1) / shape.Width;
    shape.Down = (std::int64_t{header.Height} + length - 1) / length;
    return shape;
}

// The most the strips (or tiles, with their padding) can take, and the directory with its two
// arrays of offsets and sizes.
std::uint64_t WorstFileBytes(const ArtworkHeader& header, Compression coding, std::int32_t rowsPerStrip) {
    const TileShape tiles = TilesOf(header, rowsPerStrip);
    const std::uint64_t width = tiles.Width > 0 ? static_cast<std::uint64_t>(tiles.Width * tiles.Across)
                                                : static_cast<std::uint64_t>(header.Width);
    const std::uint64_t rowBytes = (width + 7) / 8 + static_cast<std::uint64_t>(tiles.Across);
    const auto height = tiles.Width > 0 ? static_cast<std::uint64_t>(tiles.Down) * static_cast<std::uint64_t>(rowsPerStrip)
                                        : static_cast<std::uint64_t>(header.Height);
    const std::uint64_t strips = (height + static_cast<std::uint64_t>(rowsPerStrip) - 1) /
                                 static_cast<std::uint64_t>(rowsPerStrip) * std::max<std::uint64_t>(1, tiles.Across);
    std::uint64_t pixels = 0;
    switch (coding) {
    case Compression::Group4:
        pixels = tiles.Width > 0 ? Group4Coder::worstBytes(static_cast<std::int32_t>(tiles.Width),
                                                           static_cast<std::int64_t>(height)) *
                                       static_cast<std::uint64_t>(tiles.Across)
                                 : Group4Coder::worstBytes(header.Width, header.Height);
        pixels += strips * 8;
        break;
    case Compression::PackBits:
        pixels = height * (rowBytes + (rowBytes + 127) / 128);
        break;
    default:
        // zlib's deflateBound, strip by strip: stored blocks at worst, and each stream's frame.
        pixels = height * rowBytes + (height * rowBytes) / 4096 + (height * rowBytes) / 16384 + strips * 64;
        break;
    }
    return pixels + strips * 16 + 4096;
}

std::uint16_t TiffCompression(Compression coding) {
    switch (coding) {
    case Compression::Group4: return COMPRESSION_CCITTFAX4;
    case Compression::PackBits: return COMPRESSION_PACKBITS;
    default: return COMPRESSION_ADOBE_DEFLATE;
    }
}

// What each coding thread keeps of its own; `width` the strips' or tiles' width.
std::uint64_t ThreadBytes(const ArtworkHeader& header, std::int64_t width, Compression coding) {
    switch (coding) {
    case Compression::Group4: return Group4ThreadBytes(header, width);
    // libtiff's PackBits coder keeps its own buffer and the one-strip file's directory.
    case Compression::PackBits: return kPackBitsBufferBytes + 4096;
    default: return kDeflateThreadBytes;
    }
}

StripPipeline::Coder CoderFor(Compression coding, std::int32_t width) {
    switch (coding) {
    case Compression::Group4: return [width](StripWork& w) { CodeGroup4(w, width, false); };
    case Compression::PackBits: return [width](StripWork& w) { CodePackBits(w, width); };
    default: return [](StripWork& w) { CodeZlib(w); };
    }
}

StripPlan PlanFor(const ArtworkHeader& header, Compression coding) {
    // Group 4 and PackBits take about the pixels' bytes at fine line widths.
    const unsigned eighths = coding == Compression::Deflate  ? kDeflateCodedEighths
                             : coding == Compression::Group4 ? Group4CodedEighths(header)
                                                             : 8;
    if (header.PieceWidth > 0) return PlanTiles(header, eighths, ThreadBytes(header, header.PieceWidth, coding));
    return PlanStrips(header, eighths, ThreadBytes(header, header.Width, coding));
}

class CompressedTiffWriter final : public ArtworkWriter {
public:
    CompressedTiffWriter(bandsave::OutputStream& stream, const ArtworkHeader& header, Compression coding)
        : header_(header),
          plan_(PlanFor(header, coding)),
          tiles_(TilesOf(header, plan_.RowsPerStrip)),
          out_(stream, WorstFileBytes(header, coding, plan_.RowsPerStrip) > std::numeric_limits<std::uint32_t>::max(),
               header.Name),
          pipeline_(tiles_.Width > 0 ? static_cast<std::size_t>(tiles_.Width / 8) : RowBytes(header),
                    plan_.RowsPerStrip, tiles_.Width > 0 ? tiles_.Across * tiles_.Down * plan_.RowsPerStrip : header.Height,
                    CoderFor(coding, tiles_.Width > 0 ? static_cast<std::int32_t>(tiles_.Width) : header.Width),
                    [this](const StripWork& w) { emit(w); }, false, plan_.Threads, plan_.StripMemory,
                    plan_.CodedGuess) {
        TIFF* tiff = out_.tiff();
        const std::string dateTime = TiffDateTime();
        const std::string software(MakerSoftware());
        const std::string artist(MakerArtist());
        const double dpi = static_cast<double>(header.Dpi) / 10000;
        const bool cut =
            tiles_.Width > 0
                ? TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(tiles_.Width)) == 1 &&
                      TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(tiles_.Length)) == 1
                : TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(plan_.RowsPerStrip)) == 1;
        const bool set =
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.Width)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.Height)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, TiffCompression(coding)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 && cut &&
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) == 1 && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str()) == 1 &&
            TIFFSetField(tiff, TIFFTAG_DATETIME, dateTime.c_str()) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ARTIST, artist.c_str()) == 1 &&
            (coding != Compression::Group4 || TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, 0) == 1);
        if (!set) out_.fail("libtiff refuses the image's fields");
        if (tiles_.Width > 0) padded_.assign(static_cast<std::size_t>(tiles_.Width / 8), 0);
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        if (tiles_.Width > 0) throw std::logic_error("CompressedTiffWriter: a tiled file takes column pieces");
        for (std::int32_t k = 0; k < strip.height(); ++k) pipeline_.addRow(strip.row(k).data());
    }

    bool takesColumnPieces() const override { return tiles_.Width > 0; }

    // Each column piece is a column of tiles: its rows fill them top to bottom, the last tile
    // and the last column padded with paper.
    void consumePiece(const BandPiece& piece) override {
        if (tiles_.Width == 0) {
            ArtworkWriter::consumePiece(piece);
            return;
        }
        const BandStrip& strip = *piece.Strip;
        if (piece.Left != column_ * tiles_.Width || piece.Y != rowsDown_ || strip.width() > tiles_.Width ||
            (strip.width() < tiles_.Width && piece.Left + strip.width() != header_.Width)) {
            throw std::logic_error("CompressedTiffWriter: column pieces out of order or not a tile wide");
        }
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto row = strip.row(k);
            if (row.size() == padded_.size()) {
                pipeline_.addRow(row.data());
            } else {
                std::copy(row.begin(), row.end(), padded_.begin());
                pipeline_.addRow(padded_.data());
            }
        }
        rowsDown_ += strip.height();
        if (rowsDown_ < header_.Height) return;
        std::fill(padded_.begin(), padded_.end(), std::uint8_t{0});
        for (std::int64_t y = header_.Height; y < tiles_.Down * tiles_.Length; ++y) pipeline_.addRow(padded_.data());
        ++column_;
        rowsDown_ = 0;
    }

    void finish() override {
        if (tiles_.Width > 0 && (column_ != tiles_.Across || rowsDown_ != 0)) {
            throw Error("The artwork writer was given " + std::to_string(column_) + " of " +
                        std::to_string(tiles_.Across) + " columns of tiles");
        }
        pipeline_.finish();
        out_.close();
    }

    std::size_t keptBytes() const override { return plan_.Kept; }

private:
    void emit(const StripWork& work) {
        const auto size = static_cast<tmsize_t>(work.Coded.size());
        // libtiff only reads the bytes; its prototype lacks the const.
        auto* data = const_cast<std::uint8_t*>(work.Coded.data());
        if (tiles_.Width > 0) {
            // Coded column by column; TIFF numbers its tiles row by row.
            const std::int64_t tile = work.Index % tiles_.Down * tiles_.Across + work.Index / tiles_.Down;
            if (TIFFWriteRawTile(out_.tiff(), static_cast<std::uint32_t>(tile), data, size) != size) {
                out_.fail("libtiff cannot write tile " + std::to_string(tile));
            }
            return;
        }
        if (TIFFWriteRawStrip(out_.tiff(), static_cast<std::uint32_t>(work.Index), data, size) != size) {
            out_.fail("libtiff cannot write strip " + std::to_string(work.Index));
        }
    }

    ArtworkHeader header_;
    StripPlan plan_;
    TileShape tiles_;
    TiffOutput out_;
    StripPipeline pipeline_;
    std::vector<std::uint8_t> padded_;  // a tile's row: a short row's paper, the padding rows
    std::int64_t column_ = 0;           // the column of tiles being filled
    std::int64_t rowsDown_ = 0;         // its rows so far
};

}  // namespace

namespace {

// The strips (or tiles) held and the coding threads within kStripMemory, for strips of
// `rowsPerStrip` rows of `rowBytes`.
StripPlan PlanRows(std::uint64_t rowBytes, std::int32_t rowsPerStrip, unsigned codedEighths, std::uint64_t threadBytes) {
    StripPlan plan;
    plan.RowsPerStrip = rowsPerStrip;
    const std::uint64_t stripBytes = rowBytes * static_cast<std::uint64_t>(plan.RowsPerStrip);
    const std::uint64_t coded = stripBytes * codedEighths / 8;
    const std::uint64_t strip = stripBytes + coded;
    // A strip a thread and the one being filled: (threads + 1) strips and the threads' own.
    const std::uint64_t affordable = kStripMemory > strip ? (kStripMemory - strip) / (strip + threadBytes) : 0;
    plan.Threads = static_cast<unsigned>(
        std::clamp<std::uint64_t>(affordable, 1, StripPipeline::DefaultThreads()));
    const std::uint64_t threads = std::uint64_t{plan.Threads} * threadBytes;
    plan.StripMemory = static_cast<std::size_t>(kStripMemory > threads ? kStripMemory - threads : 0);
    plan.CodedGuess = static_cast<std::size_t>(coded);
    plan.Kept = static_cast<std::size_t>(std::max<std::uint64_t>(kStripMemory, threads + 2 * strip));
    return plan;
}

// A strip's pixels: a megabyte, or where the coding is guessed larger than the pixels, a strip's
// pixels and coding together half a megabyte.
std::uint64_t StripTarget(unsigned codedEighths) {
    return codedEighths > 8 ? kStripBytes / 2 * 8 / (8 + codedEighths) : kStripBytes;
}

}  // namespace

StripPlan PlanStrips(const ArtworkHeader& header, unsigned codedEighths, std::uint64_t threadBytes) {
    const std::uint64_t rowBytes = RowBytes(header);
    const auto rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
        StripTarget(codedEighths) / rowBytes, 1, static_cast<std::uint64_t>(std::max(header.Height, 1))));
    return PlanRows(rowBytes, rows, codedEighths, threadBytes);
}

StripPlan PlanTiles(const ArtworkHeader& header, unsigned codedEighths, std::uint64_t threadBytes) {
    const auto rowBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(header.PieceWidth, 8) + 7) / 8;
    const std::uint64_t tall = (static_cast<std::uint64_t>(std::max(header.Height, 1)) + 15) / 16 * 16;
    const std::uint64_t rows = std::clamp<std::uint64_t>(StripTarget(codedEighths) / rowBytes / 16 * 16, 16, tall);
    return PlanRows(rowBytes, static_cast<std::int32_t>(rows), codedEighths, threadBytes);
}

void CheckCompressedTiffLimits(const ArtworkHeader&) {
    // Sides already fit 32 bits; BigTIFF takes any size beyond classic TIFF's.
}

std::unique_ptr<ArtworkWriter> CreateCompressedTiffWriter(bandsave::OutputStream& stream,
                                                          const ArtworkHeader& header, Compression coding) {
    return std::make_unique<CompressedTiffWriter>(stream, header, coding);
}

}  // namespace latentra
