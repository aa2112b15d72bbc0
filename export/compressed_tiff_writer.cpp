// Compressed TIFF: the strips coded in parallel (strip_pipeline.h) and laid into a TIFF that
// libtiff itself writes over the output stream, with the plain file's image fields. The file is
// BigTIFF when the coding's worst case could pass classic TIFF's 4 GiB.
#include <algorithm>
#include <limits>
#include <string>

#include "engine/error.h"
#include "export/artwork_writers.h"
#include "export/group4_coder.h"
#include "export/strip_coders.h"
#include "export/tiff_output.h"

#include <zlib.h>

namespace latentra {

namespace {

std::uint64_t RowBytes(const ArtworkHeader& header) { return (static_cast<std::uint64_t>(header.Width) + 7) / 8; }

// The most the strips can take, and the directory with its two arrays of strip offsets and sizes.
std::uint64_t WorstFileBytes(const ArtworkHeader& header, Compression coding, std::int32_t rowsPerStrip) {
    const std::uint64_t rowBytes = RowBytes(header);
    const auto height = static_cast<std::uint64_t>(header.Height);
    const std::uint64_t strips = (height + static_cast<std::uint64_t>(rowsPerStrip) - 1) /
                                 static_cast<std::uint64_t>(rowsPerStrip);
    std::uint64_t pixels = 0;
    switch (coding) {
    case Compression::Group4:
        pixels = Group4Coder::worstBytes(header.Width, header.Height) + strips * 8;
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

// What each coding thread keeps of its own.
std::uint64_t ThreadBytes(const ArtworkHeader& header, Compression coding) {
    switch (coding) {
    case Compression::Group4: return Group4ThreadBytes(header.Width);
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

class CompressedTiffWriter final : public ArtworkWriter {
public:
    CompressedTiffWriter(bandsave::OutputStream& stream, const ArtworkHeader& header, Compression coding)
        // Group 4 and PackBits take about the pixels' bytes at fine line widths.
        : plan_(PlanStrips(header,
                           coding == Compression::Deflate  ? kDeflateCodedEighths
                           : coding == Compression::Group4 ? Group4CodedEighths(header)
                                                           : 8,
                           ThreadBytes(header, coding))),
          out_(stream, WorstFileBytes(header, coding, plan_.RowsPerStrip) > std::numeric_limits<std::uint32_t>::max(),
               header.Name),
          pipeline_(RowBytes(header), plan_.RowsPerStrip, header.Height, CoderFor(coding, header.Width),
                    [this](const StripWork& w) { emit(w); }, false, plan_.Threads, plan_.StripMemory,
                    plan_.CodedGuess) {
        TIFF* tiff = out_.tiff();
        const std::string dateTime = TiffDateTime();
        const std::string software(MakerSoftware());
        const std::string artist(MakerArtist());
        const double dpi = static_cast<double>(header.Dpi) / 10000;
        const bool set =
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.Width)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.Height)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, TiffCompression(coding)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(plan_.RowsPerStrip)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) == 1 && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str()) == 1 &&
            TIFFSetField(tiff, TIFFTAG_DATETIME, dateTime.c_str()) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ARTIST, artist.c_str()) == 1 &&
            (coding != Compression::Group4 || TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, 0) == 1);
        if (!set) out_.fail("libtiff refuses the image's fields");
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) pipeline_.addRow(strip.row(k).data());
    }

    void finish() override {
        pipeline_.finish();
        out_.close();
    }

    std::size_t keptBytes() const override { return plan_.Kept; }

private:
    void emit(const StripWork& work) {
        const auto size = static_cast<tmsize_t>(work.Coded.size());
        // libtiff only reads the bytes; its prototype lacks the const.
        auto* data = const_cast<std::uint8_t*>(work.Coded.data());
        if (TIFFWriteRawStrip(out_.tiff(), static_cast<std::uint32_t>(work.Index), data, size) != size) {
            out_.fail("libtiff cannot write strip " + std::to_string(work.Index));
        }
    }

    StripPlan plan_;
    TiffOutput out_;
    StripPipeline pipeline_;
};

}  // namespace

StripPlan PlanStrips(const ArtworkHeader& header, unsigned codedEighths, std::uint64_t threadBytes) {
    const std::uint64_t rowBytes = RowBytes(header);
    StripPlan plan;
    // A coding larger than the pixels would leave room for few strips, coded one at a time.
    const std::uint64_t target = codedEighths > 8 ? kStripBytes / 2 * 8 / (8 + codedEighths) : kStripBytes;
    plan.RowsPerStrip = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(target / rowBytes, 1, static_cast<std::uint64_t>(std::max(header.Height, 1))));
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

void CheckCompressedTiffLimits(const ArtworkHeader&) {
    // Sides already fit 32 bits; BigTIFF takes any size beyond classic TIFF's.
}

std::unique_ptr<ArtworkWriter> CreateCompressedTiffWriter(bandsave::OutputStream& stream,
                                                          const ArtworkHeader& header, Compression coding) {
    return std::make_unique<CompressedTiffWriter>(stream, header, coding);
}

}  // namespace latentra
