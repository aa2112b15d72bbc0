// The PDF form: one page exactly the artwork's size, holding one 1-bit DeviceGray image at the
// artwork's resolution, Flate or CCITT Group 4. Written by hand: the file is a few fixed objects
// around one image stream, and the stream must be written as it is coded, chunk by chunk in
// parallel (the PDF libraries at hand want the image whole).
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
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

    void end() {
        if (held_ != 0) stream_.write(&open_, 1);
        held_ = 0;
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
          plan_(group4_ ? PlanStrips(header, Group4CodedEighths(header), Group4ThreadBytes(header.Width))
                        : PlanStrips(header, kDeflateCodedEighths, kDeflateThreadBytes)),
          pipeline_((static_cast<std::size_t>(header.Width) + 7) / 8, plan_.RowsPerStrip, header.Height,
                    coder(), [this](const StripWork& w) { emit(w); }, group4_, plan_.Threads, plan_.StripMemory,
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
        put(" /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n");
        const std::string content = "q\n" + w + " 0 0 " + h + " 0 0 cm\n/Im0 Do\nQ\n";
        begin(4);
        put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
        begin(5);
        put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(header.Width) + " /Height " +
            std::to_string(header.Height) + " /ColorSpace /DeviceGray /BitsPerComponent 1");
        if (group4_) {
            // Ink is coded as black, which the filter gives as 0: DeviceGray's black.
            put(" /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(header.Width) +
                " /Rows " + std::to_string(header.Height) + " /BlackIs1 false >>");
        } else {
            put(" /Filter /FlateDecode");
        }
        put(" /Length 6 0 R >>\nstream\n");
        streamStart_ = stream_.position();
        if (!group4_) {
            // zlib's frame: Deflate with a 32 KiB window, default level.
            const std::uint8_t frame[2] = {0x78, 0x9C};
            stream_.write(frame, 2);
        }
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) pipeline_.addRow(strip.row(k).data());
    }

    void finish() override {
        pipeline_.finish();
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
        begin(6);
        put(std::to_string(length) + "\nendobj\n");
        begin(7);
        put("<< /Producer " + PdfText(MakerSoftware()) + " /Author " + PdfText(MakerArtist()) +
            " /CreationDate " + PdfText(PdfDate()) + " >>\nendobj\n");
        const std::uint64_t xref = stream_.position();
        put("xref\n0 8\n0000000000 65535 f \n");
        for (const std::uint64_t offset : offsets_) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010" PRIu64 " 00000 n \n", offset);
            put(entry);
        }
        put("trailer\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    }

    std::size_t keptBytes() const override { return plan_.Kept; }

private:
    StripPipeline::Coder coder() const {
        const std::int32_t width = header_.Width;
        if (group4_) return [width](StripWork& w) { CodeGroup4(w, width, true); };
        return [](StripWork& w) { CodeDeflatePiece(w, true); };
    }

    void emit(const StripWork& work) {
        if (group4_) {
            bits_.append(work.Coded, work.CodedBits);
        } else {
            stream_.write(work.Coded.data(), work.Coded.size());
            const auto bytes = static_cast<z_off_t>(work.RowBytes * static_cast<std::size_t>(work.Rows));
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, work.Check, bytes));
        }
    }

    void put(const std::string& text) { stream_.write(text.data(), text.size()); }
    void begin(int object) {
        offsets_.push_back(stream_.position());
        put(std::to_string(object) + " 0 obj\n");
    }

    bandsave::OutputStream& stream_;
    ArtworkHeader header_;
    bool group4_;
    StripPlan plan_;
    StripPipeline pipeline_;
    BitSplicer bits_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t streamStart_ = 0;
    std::uint32_t adler_ = 1;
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
