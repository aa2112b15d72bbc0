// The PDF form: one page exactly the artwork's size, holding one 1-bit DeviceGray image at the
// artwork's resolution, Flate or CCITT Group 4. Written by hand: the file is a few fixed objects
// around one image stream, and the stream must be written as it is coded, chunk by chunk in
// parallel (the PDF libraries at hand want the image whole). Artwork that comes in column pieces
// (rows too wide to hold) is laid on the page as images side by side, one a column piece, each
// written as its piece comes, as tiff2pdf lays out a tiled TIFF's tiles.
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export/artwork_writers.h"
#include "export/group4_coder.h"
#include "export/strip_coders.h"

namespace latentra {

namespace {

// PDF viewers and RIPs take page sides of up to 14 400 units; larger pages scale the unit.
constexpr std::int64_t kMaxPageUnits = 14400;
// The last place the cross-reference table's ten digits can give.
constexpr std::uint64_t kMostPdfOffset = 9999999999;

// num / den with at most five decimals, trailing zeros dropped: 595.27559 -> "595.27559".
std::string Decimal(std::uint64_t num, std::uint64_t den) {
    constexpr std::uint64_t kScale = 100000;
    // Rounded to the nearest 1e-5, half up; the remainder is below den, so nothing overflows.
    std::uint64_t whole = num / den;
    std::uint64_t fraction = (num % den * kScale * 2 + den) / (den * 2);
    if (fraction == kScale) {
        ++whole;
        fraction = 0;
    }
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%05" PRIu64, fraction);
        std::string f(digits);
        while (!f.empty() && f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return text;
}

// num / den with up to 18 decimals, cut there, trailing zeros dropped: for the size of a pixel,
// whose digits matter far below Decimal's where the page's unit is large.
std::string FineDecimal(std::uint64_t num, std::uint64_t den) {
    std::string text = std::to_string(num / den);
    std::uint64_t rest = num % den;
    std::string fraction;
    for (int i = 0; i < 18 && rest != 0; ++i) {
        rest *= 10;
        fraction += static_cast<char>('0' + rest / den);
        rest %= den;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

// Literal string with PDF's escapes.
std::string PdfText(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

std::string PdfDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "D:19700101000000Z";
    if (gmtime_r(&now, &utc) != nullptr) {
        std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", std::clamp(utc.tm_year + 1900, 0, 9999),
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    return text;
}

// Joins chunks that end between bytes into one bit stream.
class BitSplicer {
public:
    explicit BitSplicer(bandsave::OutputStream& stream) : stream_(stream) {}

    void append(const CodedBytes& bytes, std::uint64_t bits) {
        const std::size_t whole = static_cast<std::size_t>(bits / 8);
        const int rest = static_cast<int>(bits % 8);
        if (held_ == 0) {
            stream_.write(bytes.data(), whole);
        } else {
            // Each byte out from two bytes in, with nothing carried from one to the next, so
            // the compiler codes the loop in vectors: this runs on the writing thread.
            buffer_.resize(whole);
            if (whole > 0) {
                const int held = held_;
                const std::uint8_t* in = bytes.data();
                std::uint8_t* out = buffer_.data();
                out[0] = static_cast<std::uint8_t>(open_ | (in[0] >> held));
                for (std::size_t i = 1; i < whole; ++i)
                    out[i] = static_cast<std::uint8_t>((in[i - 1] << (8 - held)) | (in[i] >> held));
                open_ = static_cast<std::uint8_t>(in[whole - 1] << (8 - held));
            }
            stream_.write(buffer_.data(), whole);
        }
        if (rest == 0) return;
        const std::uint8_t tail = bytes[whole];  // its first `rest` bits
        const int total = held_ + rest;
        const auto joined = static_cast<std::uint8_t>(open_ | (tail >> held_));
        if (total >= 8) {
            stream_.write(&joined, 1);
            open_ = static_cast<std::uint8_t>(tail << (8 - held_));
            held_ = total - 8;
        } else {
            open_ = joined;
            held_ = total;
        }
    }

    // Ends the stream on a byte; the next stream starts afresh.
    void end() {
        if (held_ != 0) stream_.write(&open_, 1);
        held_ = 0;
        open_ = 0;
    }

private:
    bandsave::OutputStream& stream_;
    std::uint8_t open_ = 0;  // the first `held_` bits are pending
    int held_ = 0;
    std::vector<std::uint8_t> buffer_;
};

class PdfWriter final : public ArtworkWriter {
public:
    PdfWriter(bandsave::OutputStream& stream, const ArtworkHeader& header, Compression coding)
        : stream_(stream),
          header_(header),
          group4_(coding == Compression::Group4),
          images_(header.PieceWidth > 0 ? (std::int64_t{header.Width} + header.PieceWidth - 1) / header.PieceWidth : 1),
          plan_(PlanFor(header, group4_)),
          pipeline_((static_cast<std::size_t>(imageWidth(0)) + 7) / 8, plan_.RowsPerStrip, header.Height, coder(),
                    [this](const StripWork& w) { emit(w); }, group4_, plan_.Threads, plan_.StripMemory,
                    plan_.CodedGuess),
          bits_(stream) {
        // Sides in points: pixels x 72 / dpi, with dpi x 10 000 exact as stored.
        const auto widthPoints = static_cast<std::uint64_t>(header.Width) * 720000;
        const auto heightPoints = static_cast<std::uint64_t>(header.Height) * 720000;
        const auto dpi = static_cast<std::uint64_t>(header.Dpi);
        const std::uint64_t longest = std::max(widthPoints, heightPoints);
        const std::uint64_t limit = static_cast<std::uint64_t>(kMaxPageUnits) * dpi;
        const std::uint64_t unit = longest > limit ? (longest + limit - 1) / limit : 1;
        const std::string w = Decimal(widthPoints, dpi * unit);
        const std::string h = Decimal(heightPoints, dpi * unit);

        put(unit > 1 ? "%PDF-1.6\n" : "%PDF-1.4\n");
        put("%\xE2\xE3\xCF\xD3\n");
        begin(1);
        put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        begin(2);
        put("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
        begin(3);
        put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /TrimBox [0 0 " + w + " " + h + "]");
        if (unit > 1) put(" /UserUnit " + std::to_string(unit));
        std::string content;
        if (header.PieceWidth <= 0) {
            put(" /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n");
            content = "q\n" + w + " 0 0 " + h + " 0 0 cm\n/Im0 Do\nQ\n";
        } else {
            // In pixels from the page's corner, each image at its whole column: only the size
            // of a pixel is a fraction, the same for every image, so they meet without a seam.
            put(" /Resources << /XObject <<");
            const std::string pixel = FineDecimal(720000, dpi * unit);
            content = "q\n" + pixel + " 0 0 " + pixel + " 0 0 cm\n";
            for (std::int64_t k = 0; k < images_; ++k) {
                put(" /Im" + std::to_string(k) + " " + std::to_string(imageObject(k)) + " 0 R");
                content += "q " + std::to_string(imageWidth(k)) + " 0 0 " + std::to_string(header.Height) + " " +
                           std::to_string(k * header.PieceWidth) + " 0 cm /Im" + std::to_string(k) + " Do Q\n";
            }
            content += "Q\n";
            put(" >> >> /Contents 4 0 R >>\nendobj\n");
        }
        begin(4);
        put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
        beginImage();
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        if (header_.PieceWidth > 0) throw std::logic_error("PdfWriter: images side by side take column pieces");
        for (std::int32_t k = 0; k < strip.height(); ++k) pipeline_.addRow(strip.row(k).data());
    }

    bool takesColumnPieces() const override { return header_.PieceWidth > 0; }

    // Each column piece is an image: its rows go into it top to bottom, and once the last is in
    // the image is ended and the next begun.
    void consumePiece(const BandPiece& piece) override {
        if (header_.PieceWidth <= 0) {
            ArtworkWriter::consumePiece(piece);
            return;
        }
        const BandStrip& strip = *piece.Strip;
        if (image_ >= images_ || piece.Left != image_ * header_.PieceWidth || piece.Y != rowsDown_ ||
            strip.width() != imageWidth(image_)) {
            throw std::logic_error("PdfWriter: column pieces out of order or not an image wide");
        }
        for (std::int32_t k = 0; k < strip.height(); ++k) pipeline_.addRow(strip.row(k).data());
        rowsDown_ += strip.height();
        if (rowsDown_ < header_.Height) return;
        rowsDown_ = 0;
        // The next image's strips are coded while this one's are still being written.
        if (++image_ < images_) pipeline_.beginRun((static_cast<std::size_t>(imageWidth(image_)) + 7) / 8, header_.Height);
    }

    void finish() override {
        if (header_.PieceWidth > 0 && image_ != images_) {
            throw Error("The artwork writer was given " + std::to_string(image_) + " of " + std::to_string(images_) +
                        " columns of the page");
        }
        pipeline_.finish();
        endImage();
        begin(imageObject(images_));
        put("<< /Producer " + PdfText(MakerSoftware()) + " /Author " + PdfText(MakerArtist()) +
            " /CreationDate " + PdfText(PdfDate()) + " >>\nendobj\n");
        const std::uint64_t xref = stream_.position();
        // The table of objects gives each place in ten digits: beyond them no reader finds the
        // objects, so such a file is refused rather than written broken.
        if (xref > kMostPdfOffset) {
            throw Error("The artwork is too large for a PDF file: " + std::to_string(xref) +
                        " bytes before its table of objects, at most " + std::to_string(kMostPdfOffset) +
                        "; write a TIFF (a .tif name)");
        }
        const std::string objects = std::to_string(offsets_.size() + 1);
        put("xref\n0 " + objects + "\n0000000000 65535 f \n");
        for (const std::uint64_t offset : offsets_) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offset);
            put(entry);
        }
        put("trailer\n<< /Size " + objects + " /Root 1 0 R /Info " + std::to_string(imageObject(images_)) +
            " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    }

    std::size_t keptBytes() const override { return plan_.Kept; }

private:
    // Strips of an image a column piece wide where the page holds several.
    static StripPlan PlanFor(const ArtworkHeader& header, bool group4) {
        ArtworkHeader image = header;
        if (header.PieceWidth > 0) image.Width = static_cast<std::int32_t>(std::min<std::int64_t>(header.PieceWidth, header.Width));
        return group4 ? PlanStrips(image, Group4CodedEighths(image), Group4ThreadBytes(image, image.Width))
                      : PlanStrips(image, kDeflateCodedEighths, kDeflateThreadBytes);
    }

    static std::int32_t ImageWidth(const ArtworkHeader& header, std::int64_t k) {
        if (header.PieceWidth <= 0) return header.Width;
        return static_cast<std::int32_t>(std::min<std::int64_t>(header.PieceWidth, header.Width - k * header.PieceWidth));
    }
    std::int32_t imageWidth(std::int64_t k) const { return ImageWidth(header_, k); }
    // Image k and the length of its stream are objects 5 + 2k and 6 + 2k; after the last image
    // comes the document's information.
    static std::int64_t imageObject(std::int64_t k) { return 5 + 2 * k; }

    void beginImage() {
        const std::int32_t width = imageWidth(written_);
        begin(imageObject(written_));
        put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
            std::to_string(header_.Height) + " /ColorSpace /DeviceGray /BitsPerComponent 1");
        if (group4_) {
            // Ink is coded as black, which the filter gives as 0: DeviceGray's black.
            put(" /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(width) + " /Rows " +
                std::to_string(header_.Height) + " /BlackIs1 false >>");
        } else {
            put(" /Filter /FlateDecode");
        }
        put(" /Length " + std::to_string(imageObject(written_) + 1) + " 0 R >>\nstream\n");
        streamStart_ = stream_.position();
        adler_ = 1;
        if (!group4_) {
            // zlib's frame: Deflate with a 32 KiB window, default level.
            const std::uint8_t frame[2] = {0x78, 0x9C};
            stream_.write(frame, 2);
        }
    }

    void endImage() {
        if (group4_) {
            CodedBytes bytes;
            CodeBits end(bytes);
            Group4Coder::putEnd(end);
            const std::uint64_t bits = end.bits();
            end.finish();
            bits_.append(bytes, bits);
            bits_.end();
        } else {
            const std::uint8_t check[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                           static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
            stream_.write(check, 4);
        }
        const std::uint64_t length = stream_.position() - streamStart_;
        put("\nendstream\nendobj\n");
        begin(imageObject(written_) + 1);
        put(std::to_string(length) + "\nendobj\n");
    }

    StripPipeline::Coder coder() const {
        // Each strip's image is its run; the last image may be narrower.
        if (group4_) return [header = header_](StripWork& w) { CodeGroup4(w, ImageWidth(header, w.Run), true); };
        return [](StripWork& w) { CodeDeflatePiece(w, true); };
    }

    // The strips come in order: the first of an image ends the one before and begins its own.
    void emit(const StripWork& work) {
        if (work.Run != written_) {
            endImage();
            written_ = work.Run;
            beginImage();
        }
        if (group4_) {
            bits_.append(work.Coded, work.CodedBits);
        } else {
            stream_.write(work.Coded.data(), work.Coded.size());
            const auto bytes = static_cast<z_off_t>(work.RowBytes * static_cast<std::size_t>(work.Rows));
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, work.Check, bytes));
        }
    }

    void put(const std::string& text) { stream_.write(text.data(), text.size()); }
    void begin(std::int64_t object) {
        offsets_.push_back(stream_.position());
        put(std::to_string(object) + " 0 obj\n");
    }

    bandsave::OutputStream& stream_;
    ArtworkHeader header_;
    bool group4_;
    std::int64_t images_;
    StripPlan plan_;
    StripPipeline pipeline_;
    BitSplicer bits_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t streamStart_ = 0;
    std::uint32_t adler_ = 1;
    std::int64_t image_ = 0;     // the image whose rows come in
    std::int64_t rowsDown_ = 0;  // its rows so far
    std::int64_t written_ = 0;   // the image whose strips are being written
};

}  // namespace

void CheckPdfLimits(const ArtworkHeader&) {
    // Sides fit 32 bits and the page unit grows with the page: nothing beyond the grid's limits.
}

std::unique_ptr<ArtworkWriter> CreatePdfWriter(bandsave::OutputStream& stream, const ArtworkHeader& header,
                                               Compression coding) {
    return std::make_unique<PdfWriter>(stream, header, coding);
}

}  // namespace latentra
