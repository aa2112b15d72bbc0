// An SVG file read as a Picture through librsvg: drawn at the size the sampling needs (the grid's
// cells), so a vector logo stays sharp at any print size, a band of rows at a time so even a huge
// grid costs a few megabytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/picture.h"
#include "pictures/picture_format.h"

struct _cairo;
struct _GError;

namespace latentra {

// Stretch draws the document over the whole hint, each axis scaled on its own as pixel pictures
// are stretched; Contain and Cover draw it at its own proportions, as large as the hint holds
// (or as small as covers it), and the sampling then fits it. Without a hint the document's own
// size in pixels is used. Transparency is laid over white. Every failure is an Error "Cannot
// read picture FILE: REASON" in librsvg's words. Files are read whole, at most MaxFileBytes.
class SvgPicture final : public Picture {
public:
    // Recorded: drawn once into a cairo recording whose commands are replayed for each band,
    // where the document uses nothing whose replay could differ or grow to the whole picture.
    // EachBand: the document drawn again for every band.
    enum class Drawing { Recorded, EachBand };

    static constexpr std::int64_t MaxFileBytes = std::int64_t{64} << 20;
    static constexpr std::int32_t MaxSide = 1'000'000;

    SvgPicture(const std::filesystem::path& path, const RasterHint& hint, Drawing drawing = Drawing::Recorded);
    ~SvgPicture() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    // Rows drawn at once: bands of 4 MB, or of 64 MB for a document with filters.
    std::int32_t bandRows() const { return bandRows_; }
    // Whether the bands are replayed from one recording of the document.
    bool recorded() const { return recorded_; }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;

    struct Document;

private:
    void drawBand(std::int32_t top);
    void record();
    // Draws the whole document on `cr`, scaled to the picture's pixels.
    bool draw(_cairo* cr, _GError** error) const;

    std::filesystem::path path_;
    std::unique_ptr<Document> document_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t bandTop_ = -1;
    std::int32_t bandRows_ = 0;
    bool recorded_ = false;
    std::vector<std::uint8_t> band_;  // brightness of rows bandTop_ .. bandTop_ + bandRows_ - 1
};

}  // namespace latentra
