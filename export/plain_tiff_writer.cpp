// The plain form: libbandsave.so's header, then every row as it comes, uncompressed in one strip.
#include "export/artwork_writers.h"

#include <limits>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export/bandsave_binding.h"

namespace latentra {

namespace {

class PlainTiffWriter final : public ArtworkWriter {
public:
    PlainTiffWriter(bandsave::OutputStream& stream, const ArtworkHeader& header)
        : stream_(stream), height_(header.Height) {
        const SaveTiffFunction savetiff0 = LoadSaveTiff();
        const std::int32_t end = savetiff0(stream, 0, header.Width, header.Height, header.Dpi, header.Dpi);
        stream.setPosition(static_cast<std::uint64_t>(end));
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        // The band's rows go out as one gathered write, straight from the strip: rows shown
        // alike (a line-mode band) are the same bytes handed over again, never copied.
        pieces_.clear();
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            pieces_.push_back({bytes.data(), bytes.size()});
        }
        stream_.writePieces(pieces_.data(), pieces_.size());
        rows_ += strip.height();
    }

    void finish() override { CheckRowCount(rows_, height_); }

private:
    bandsave::OutputStream& stream_;
    std::int64_t height_;
    std::int64_t rows_ = 0;
    std::vector<bandsave::OutputStream::Piece> pieces_;
};

}  // namespace

void CheckRowCount(std::int64_t rows, std::int64_t height) {
    if (rows != height) {
        throw Error("The artwork writer was given " + std::to_string(rows) + " of " + std::to_string(height) +
                    " rows");
    }
}

void CheckPlainTiffLimits(const ArtworkHeader& header) {
    const std::uint64_t stripBytes =
        static_cast<std::uint64_t>(header.Height) * ((static_cast<std::uint64_t>(header.Width) + 7) / 8);
    if (stripBytes > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("The artwork is too large for a TIFF file without compression: " + std::to_string(stripBytes) +
                    " bytes of pixels, at most 4294967295; use --compression g4 or a PDF");
    }
}

std::unique_ptr<ArtworkWriter> CreatePlainTiffWriter(bandsave::OutputStream& stream, const ArtworkHeader& header) {
    return std::make_unique<PlainTiffWriter>(stream, header);
}

}  // namespace latentra
