// Typed text shaped and drawn as grey ink coverage: fontconfig finds the fonts, HarfBuzz shapes
// each line (so joined and CJK scripts come out right), FreeType draws the outlines straight into
// the caller's rows, so a text thousands of pixels tall never needs a bitmap of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace latentra {

// The font typed texts use when no family is named: a bold sans every Debian desktop has.
inline constexpr std::string_view kDefaultTextFont = "DejaVu Sans:bold";

// A box in pixels, y downwards; empty when Right <= Left or Bottom <= Top.
struct TextBox {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    double width() const { return Right - Left; }
    double height() const { return Bottom - Top; }
    bool empty() const { return Right <= Left || Bottom <= Top; }
};

// Ink coverage, row by row from the top: 0 paper ... 255 fully inked.
struct GreyBitmap {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// `text` is UTF-8; each '\n' starts a new line, lines centred on one another. `family` is a
// fontconfig name ("DejaVu Sans:bold", "Noto Serif CJK SC", "serif"); empty means
// kDefaultTextFont. Characters the font lacks are taken from the fonts fontconfig ranks after it
// (Chinese from WenQuanYi Micro Hei with the default). `pixelSize` is the em in pixels.
// Outlines are drawn unhinted, so the ink scales exactly with the pixel size.
// Throws Error for text that is not UTF-8 or a family no installed font has.
class TextLayout {
public:
    TextLayout(std::string_view text, std::string_view family, double pixelSize);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    double pixelSize() const { return pixelSize_; }
    // Distance between the baselines of two lines.
    double lineHeight() const { return lineHeight_; }
    // The ink's box relative to the layout's origin, which is the middle of the first line's
    // baseline. Empty for a text of blanks only.
    const TextBox& ink() const { return ink_; }

    // Adds the text's coverage into `rows` rows of a raster `width` pixels wide that begin at
    // raster row `firstRow` (coverage holds width x rows bytes); the layout's origin lies at
    // (originX, originY) of the raster. Coverage adds up to 255 where glyphs meet; whatever
    // falls outside the rows is left out.
    void draw(std::span<std::uint8_t> coverage, std::int32_t width, std::int32_t firstRow, std::int32_t rows,
              double originX, double originY) const;

    struct Fonts;
    struct Glyph {
        std::size_t Font;    // index into the fonts the layout uses
        std::uint32_t Id;    // glyph index in that font
        double X;            // pen position of the glyph's origin, pixels from the layout origin
        double Y;
    };

private:
    double pixelSize_;
    double lineHeight_ = 0;
    TextBox ink_;
    std::unique_ptr<Fonts> fonts_;
    std::vector<Glyph> glyphs_;
};

// The text's ink at `pixelSize`, in a bitmap just large enough for it plus `padding` pixels on
// every side: what a label needs. Throws Error as TextLayout does.
GreyBitmap RenderText(std::string_view text, std::string_view family, double pixelSize, std::int32_t padding = 0);

}  // namespace latentra
