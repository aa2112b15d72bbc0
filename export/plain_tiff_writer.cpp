// The plain form: libbandsave.so's header, then every row as it comes, uncompressed in one strip.
#include "export/artwork_writers.h"

#include <algorithm>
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
        : stream_(stream),
          width_(header.Width),
          height_(header.Height),
          rowBytes_((static_cast<std::uint64_t>(header.Width) + 7) / 8) {
        const SaveTiffFunction savetiff0 = LoadSaveTiff();
        const std::int32_t end = savetiff0(stream, 0, header.Width, header.Height, header.Dpi, header.Dpi);
        pixelsStart_ = static_cast<std::uint64_t>(end);
        stream.setPosition(pixelsStart_);
    }

    void consumeBand(std::int32_t, const BandStrip& strip) override {
        writeRows(strip);
        rows_ += strip.height();
    }

    // The one strip's rows lie at known places, so each column piece's rows are written where
    // they belong: the file is complete once every piece is.
    bool takesColumnPieces() const override { return true; }
    void consumePiece(const BandPiece& piece) override {
        const BandStrip& strip = *piece.Strip;
        piecePixels_ += std::int64_t{strip.width()} * strip.height();
        if (piece.Left == 0 && strip.width() == width_) {
            // Whole rows lie one after another in the file: one gathered write, as for a band.
            const std::uint64_t at = pixelsStart_ + static_cast<std::uint64_t>(piece.Y) * rowBytes_;
            if (at != stream_.position()) stream_.setPosition(at);
            writeRows(strip);
            return;
        }
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            const std::uint64_t at = pixelsStart_ + static_cast<std::uint64_t>(piece.Y + k) * rowBytes_ +
                                     static_cast<std::uint64_t>(piece.Left / 8);
            if (at != stream_.position()) stream_.setPosition(at);
            const bandsave::OutputStream::Piece row{bytes.data(), bytes.size()};
            stream_.writePieces(&row, 1);
        }
    }

    void finish() override {
        if (piecePixels_ > 0) {
            // Every pixel came once, so the count of pixels is the count of rows.
            CheckRowCount(piecePixels_ / std::max<std::int64_t>(width_, 1), height_);
            stream_.setPosition(pixelsStart_ + static_cast<std::uint64_t>(height_) * rowBytes_);
            return;
        }
        CheckRowCount(rows_, height_);
    }

private:
    void writeRows(const BandStrip& strip) {
        // The strip's rows go out as one gathered write, straight from the strip: rows shown
        // alike (a line-mode band) are the same bytes handed over again, never copied.
        pieces_.clear();
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            pieces_.push_back({bytes.data(), bytes.size()});
        }
        stream_.writePieces(pieces_.data(), pieces_.size());
    }

    bandsave::OutputStream& stream_;
    std::int64_t width_;
    std::int64_t height_;
    std::uint64_t rowBytes_;
    std::uint64_t pixelsStart_ = 0;
    std::int64_t rows_ = 0;
    std::int64_t piecePixels_ = 0;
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
