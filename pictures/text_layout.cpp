// Text layout over fontconfig, HarfBuzz and FreeType. Shaping works in font units (HarfBuzz's
// own OpenType functions at the font's em), so one layout serves any pixel size; outlines are
// drawn through FreeType's anti-aliasing rasteriser straight into the caller's rows.
#include "pictures/text_layout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/error.h"

namespace latentra {

namespace {

// The constructor counts marks against this limit and throws on the 31st in a row, before HarfBuzz
// is given any of the text.
constexpr std::size_t kMaxMarksInARow = 30;

// Names that stand for a style instead of one installed font. FindFonts compares the lower-cased
// family with this list, so entries must be lower case to match.
constexpr std::array<std::string_view, 10> kGenericFamilies = {
    "sans", "sans-serif", "serif", "monospace", "mono", "system-ui", "cursive", "fantasy", "emoji", "math"};

// Decodes UTF-8, refusing overlong forms, surrogates and cut sequences.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
    // One byte gives at most one character, so the byte count is room enough and the vector never
    // has to grow.
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        if (b < 0x80) {
            length = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            c = b & 0x07;
        } else {
            throw Error("The text is not valid UTF-8");
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text throws instead of reading past it.
        if (i + static_cast<std::size_t>(length) > text.size()) throw Error("The text is not valid UTF-8");
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) throw Error("The text is not valid UTF-8");
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        // Smallest character that needs each length, indexed by length. C0 80 decodes to 0, below
        // the 0x80 that two bytes must reach, so it is refused as overlong.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw Error("The text is not valid UTF-8");
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// These deleters let unique_ptr own fontconfig's objects, so the throws in FindFonts release
// whatever was already obtained.
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

}  // namespace

// The fonts fontconfig ranks for the family, opened as they are first needed.
struct TextLayout::Fonts {
    // Only Coverage is released by Font itself. Face and Shaper are plain pointers released by
    // ~Fonts, which is why a Font can be moved as the vector grows without closing anything.
    struct Font {
        std::string File;
        int Index = 0;
        std::unique_ptr<FcCharSet, CharSetDeleter> Coverage;
        FT_Face Face = nullptr;
        hb_font_t* Shaper = nullptr;
        // Set once opening has failed, so fontFor passes over the file from then on without trying
        // it again.
        bool Failed = false;
    };

    FT_Library library = nullptr;
    std::vector<Font> fonts;

    // Faces go before the library, because FT_Done_FreeType also destroys the faces still
    // belonging to it and a later FT_Done_Face would touch freed memory.
    ~Fonts() {
        for (Font& f : fonts) {
            if (f.Shaper != nullptr) hb_font_destroy(f.Shaper);
            if (f.Face != nullptr) FT_Done_Face(f.Face);
        }
        if (library != nullptr) FT_Done_FreeType(library);
    }

    // Opens font `i` for outlines and shaping; false when the file cannot be used.
    bool open(std::size_t i) {
        Font& f = fonts[i];
        if (f.Face != nullptr) return true;
        if (f.Failed) return false;
        // Assumed failed until the end, so that each early return below leaves the font marked;
        // only full success clears it.
        f.Failed = true;
        if (FT_New_Face(library, f.File.c_str(), f.Index, &f.Face) != 0) {
            f.Face = nullptr;
            return false;
        }
        // Layout and drawing both divide by units_per_EM and need outlines, so bitmap-only fonts
        // and a zero em are turned away here.
        if (!FT_IS_SCALABLE(f.Face) || f.Face->units_per_EM == 0) {
            FT_Done_Face(f.Face);
            f.Face = nullptr;
            return false;
        }
        hb_blob_t* blob = hb_blob_create_from_file(f.File.c_str());
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(f.Index));
        // The face holds its own reference to the blob, and the font one to the face, so dropping
        // ours here and below leaves Shaper as the sole owner.
        hb_blob_destroy(blob);
        f.Shaper = hb_font_create(face);
        hb_face_destroy(face);
        // With the scale equal to the em, HarfBuzz reports advances and offsets in font units; the
        // constructor multiplies them by pixelSize / units_per_EM.
        hb_font_set_scale(f.Shaper, f.Face->units_per_EM, f.Face->units_per_EM);
        f.Failed = false;
        return true;
    }

    // Answers from fontconfig's coverage alone, without opening the file. A font listed without
    // coverage counts as having no characters, yet can still be fontFor's fallback.
    bool has(std::size_t i, char32_t c) const {
        return fonts[i].Coverage && FcCharSetHasChar(fonts[i].Coverage.get(), static_cast<FcChar32>(c));
    }

    // The first usable font that has `c`, or the first usable font when none has it (its
    // missing-glyph box then shows where the character was).
    std::size_t fontFor(char32_t c) {
        // Coverage is asked first, so a font file is opened only when it has a character that no
        // usable font ranked before it has.
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (has(i, c) && open(i)) return i;
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (open(i)) return i;
        throw Error("No usable font was found");
    }
};

namespace {

// Builds the ranked list without opening any font file. The result already owns the FreeType
// library, so a throw further down shuts it again through ~Fonts.
std::unique_ptr<TextLayout::Fonts> FindFonts(std::string_view family) {
    const std::string name(family.empty() ? kDefaultTextFont : family);
    auto fonts = std::make_unique<TextLayout::Fonts>();
    if (FT_Init_FreeType(&fonts->library) != 0) throw Error("The font engine cannot start");

    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr) throw Error("The font configuration cannot be read");
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    if (!pattern) throw Error("Not a font name: " + name);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // FcFontSort expects both substitutions to have been made on the pattern: the configuration's
    // rules first, then defaults for whatever is still unset.
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcChar8* wanted = nullptr;
    std::string wantedFamily;
    // The family as typed is the pattern's first; later ones were added by substitution.
    std::unique_ptr<FcPattern, PatternDeleter> typed(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    if (typed && FcPatternGetString(typed.get(), FC_FAMILY, 0, &wanted) == FcResultMatch)
        wantedFamily = reinterpret_cast<const char*>(wanted);

    FcResult result = FcResultNoMatch;
    // The FcTrue asks for a trimmed list: fonts that add no characters to those ranked before them
    // are dropped.
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontSort(config, pattern.get(), FcTrue, nullptr, &result));
    if (!set || set->nfont == 0) throw Error("No font was found for " + name);

    // Fontconfig offers its nearest match even for a name nobody has installed, so the best font
    // must really bear the name typed. A generic name is exempt, since the font chosen for "serif"
    // is called something else. With no family in the name, as in ":bold", there is nothing to
    // check.
    if (!wantedFamily.empty()) {
        std::string lower = wantedFamily;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const bool generic =
            std::find(kGenericFamilies.begin(), kGenericFamilies.end(), lower) != kGenericFamilies.end();
        bool found = generic;
        FcChar8* family_ = nullptr;
        // A font can carry several family names, for instance one per language, so each is tried
        // until one matches; case is ignored.
        for (int k = 0; !found && FcPatternGetString(set->fonts[0], FC_FAMILY, k, &family_) == FcResultMatch; ++k)
            found = FcStrCmpIgnoreCase(family_, reinterpret_cast<const FcChar8*>(wantedFamily.c_str())) == 0;
        if (!found) throw Error("No installed font is called \"" + wantedFamily + "\" (fc-list lists them)");
    }

    for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        TextLayout::Fonts::Font font;
        font.File = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &font.Index);
        FcCharSet* coverage = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &coverage) == FcResultMatch)
            font.Coverage.reset(FcCharSetCopy(coverage));
        fonts->fonts.push_back(std::move(font));
    }
    if (fonts->fonts.empty()) throw Error("No font was found for " + name);
    return fonts;
}

// What AddSpans needs to know of the caller's band: `coverage` points at raster row firstRow, and
// the rows follow one another without gaps.
struct SpanTarget {
    std::uint8_t* coverage;
    std::int32_t width;
    std::int32_t firstRow;
    std::int32_t rows;
};

// FreeType's rows run upwards: span row y is raster row -y - 1.
void AddSpans(int y, int count, const FT_Span* spans, void* user) {
    const auto* target = static_cast<const SpanTarget*>(user);
    // With firstRow 100, span row -101 is raster row 100 and so row 0 of the band.
    const std::int32_t row = -y - 1 - target->firstRow;
    if (row < 0 || row >= target->rows) return;
    std::uint8_t* line = target->coverage + static_cast<std::size_t>(row) * static_cast<std::size_t>(target->width);
    for (int i = 0; i < count; ++i) {
        const FT_Span& s = spans[i];
        const int from = std::max(0, static_cast<int>(s.x));
        const int to = std::min(target->width, static_cast<int>(s.x) + static_cast<int>(s.len));
        // Overlapping glyphs add up and stop at 255: 200 and 100 give 255, where a plain byte sum
        // would wrap round to 44.
        for (int x = from; x < to; ++x) line[x] = static_cast<std::uint8_t>(std::min(255, line[x] + s.coverage));
    }
}

}  // namespace

// Works line by line: each line is cut into runs of one font, each run is shaped and its glyphs
// are set along the pen, then the finished line is centred and its ink measured. Only positions
// are kept; draw loads the outlines again.
TextLayout::TextLayout(std::string_view text, std::string_view family, double pixelSize)
    : pixelSize_(pixelSize), fonts_(FindFonts(family)) {
    // Written as !(pixelSize > 0) so that NaN is refused too, since every comparison with NaN is
    // false.
    if (!(pixelSize > 0) || pixelSize > 1e6) throw Error("The text size must be a positive number of pixels");
    const std::vector<char32_t> chars = DecodeUtf8(text);
    // HarfBuzz takes time growing with the square of a run of marks on one character (40,000
    // accents on one letter: 7 s); text in Unicode's stream-safe form has at most 30 in a row.
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::size_t marks = 0;
    for (const char32_t c : chars) {
        const hb_unicode_general_category_t category = hb_unicode_general_category(unicode, c);
        const bool mark = category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
                          category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
                          category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
        marks = mark ? marks + 1 : 0;
        if (marks > kMaxMarksInARow)
            throw Error("more than " + std::to_string(kMaxMarksInARow) + " combining marks on one character");
    }

    // The font chosen for 'A' sets the spacing of all lines, whichever fonts their characters come
    // from. A height of 1200 at an em of 1000 gives 60 pixels at size 50.
    const std::size_t primary = fonts_->fontFor(U'A');
    const FT_Face primaryFace = fonts_->fonts[primary].Face;
    lineHeight_ = static_cast<double>(primaryFace->height) * pixelSize / primaryFace->units_per_EM;

    // Starts inside out, so the first outline replaces all four sides. If no glyph has ink it
    // stays that way, and ink_ keeps its empty default.
    double inkLeft = std::numeric_limits<double>::max(), inkTop = inkLeft;
    double inkRight = -inkLeft, inkBottom = -inkLeft;
    hb_buffer_t* buffer = hb_buffer_create();
    std::size_t lineStart = 0;
    for (std::int32_t line = 0; lineStart <= chars.size(); ++line) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < chars.size() && chars[lineEnd] != U'\n') ++lineEnd;
        const double baseline = line * lineHeight_;
        const std::size_t firstGlyph = glyphs_.size();
        double pen = 0;
        for (std::size_t runStart = lineStart; runStart < lineEnd;) {
            // A run keeps its font for as long as the font has the characters, so blanks and
            // punctuation stay with the letters around them.
            const std::size_t font = fonts_->fontFor(chars[runStart]);
            std::size_t runEnd = runStart + 1;
            // The second test keeps a character that no font has in the current run when the
            // fallback font is the run's own.
            while (runEnd < lineEnd && (fonts_->has(font, chars[runEnd]) || fonts_->fontFor(chars[runEnd]) == font))
                ++runEnd;
            hb_buffer_reset(buffer);
            // The whole line is handed over and only the run marked for shaping, so HarfBuzz sees
            // the neighbours as context and letters can still join across a change of font.
            hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(chars.data() + lineStart),
                                     static_cast<int>(lineEnd - lineStart), static_cast<unsigned>(runStart - lineStart),
                                     static_cast<int>(runEnd - runStart));
            hb_buffer_guess_segment_properties(buffer);
            const Fonts::Font& f = fonts_->fonts[font];
            hb_shape(f.Shaper, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
            const double scale = pixelSize / f.Face->units_per_EM;
            for (unsigned g = 0; g < count; ++g) {
                // After shaping, `codepoint` holds a glyph index of this font, no longer a
                // character. HarfBuzz's y runs upwards and the layout's downwards, hence the
                // minus.
                glyphs_.push_back({font, info[g].codepoint, pen + position[g].x_offset * scale,
                                   baseline - position[g].y_offset * scale});
                pen += position[g].x_advance * scale;
            }
            runStart = runEnd;
        }
        // Each line centred on the origin.
        for (std::size_t g = firstGlyph; g < glyphs_.size(); ++g) {
            Glyph& glyph = glyphs_[g];
            // The pen now holds the line's whole advance, so centring has to wait until all its
            // runs are shaped: an advance of 80 moves each glyph 40 to the left. The shift comes
            // before the `continue` below, so blanks are moved too.
            glyph.X -= pen / 2;
            const Fonts::Font& f = fonts_->fonts[glyph.Font];
            if (FT_Load_Glyph(f.Face, glyph.Id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
                f.Face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f.Face->glyph->outline.n_points == 0)
                continue;
            FT_BBox box;
            FT_Outline_Get_BBox(&f.Face->glyph->outline, &box);
            const double scale = pixelSize / f.Face->units_per_EM;
            // The box is in font units with y upwards, so yMax gives the top of the ink and yMin
            // the bottom.
            inkLeft = std::min(inkLeft, glyph.X + box.xMin * scale);
            inkRight = std::max(inkRight, glyph.X + box.xMax * scale);
            inkTop = std::min(inkTop, glyph.Y - box.yMax * scale);
            inkBottom = std::max(inkBottom, glyph.Y - box.yMin * scale);
        }
        lineStart = lineEnd + 1;
    }
    hb_buffer_destroy(buffer);
    if (inkRight > inkLeft && inkBottom > inkTop) ink_ = {inkLeft, inkTop, inkRight, inkBottom};
}

// Defined here, where Fonts is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
TextLayout::~TextLayout() = default;

// Though const, it loads each glyph into its face's single slot, so one layout must not be drawn
// from two threads at once. Coverage is added to what the rows already hold, so the caller clears
// them first.
void TextLayout::draw(std::span<std::uint8_t> coverage, std::int32_t width, std::int32_t firstRow, std::int32_t rows,
                      double originX, double originY) const {
    if (width <= 0 || rows <= 0 || coverage.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(rows))
        return;
    // A band that the ink cannot reach is left before any glyph is loaded, which keeps drawing a
    // tall raster band by band cheap.
    if (ink_.empty() || originY + ink_.Bottom < firstRow || originY + ink_.Top > firstRow + rows) return;
    SpanTarget target{coverage.data(), width, firstRow, rows};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = AddSpans;
    params.user = &target;
    // Whole pixels in FreeType's upward y: firstRow 100 with 50 rows gives -150 to -100, and
    // AddSpans turns span rows -101 to -150 back into raster rows 100 to 149.
    params.clip_box = {0, -(firstRow + rows), width, -firstRow};
    for (const Glyph& glyph : glyphs_) {
        const Fonts::Font& f = fonts_->fonts[glyph.Font];
        if (FT_Load_Glyph(f.Face, glyph.Id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            f.Face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            continue;
        FT_Outline& outline = f.Face->glyph->outline;
        if (outline.n_points == 0) continue;
        // Font units to 26.6 pixels, y still upwards; then the pen position, y flipped.
        const double scale = pixelSize_ * 64 / f.Face->units_per_EM;
        // The matrix is 16.16 fixed point. At an em of 1000 and size 50 the scale is 3.2, so 500
        // font units become 1600, which is 25 pixels in 26.6.
        const FT_Matrix matrix{static_cast<FT_Fixed>(std::lround(scale * 65536)), 0, 0,
                               static_cast<FT_Fixed>(std::lround(scale * 65536))};
        FT_Outline_Transform(&outline, &matrix);
        FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround((originX + glyph.X) * 64)),
                             static_cast<FT_Pos>(std::lround(-(originY + glyph.Y) * 64)));
        FT_BBox box;
        // The control box is quicker to get than the exact one and never smaller than the outline,
        // so this test skips no glyph that has ink in the band.
        FT_Outline_Get_CBox(&outline, &box);
        if (box.yMin >= -static_cast<FT_Pos>(firstRow) * 64 || box.yMax <= -static_cast<FT_Pos>(firstRow + rows) * 64 ||
            box.xMax <= 0 || box.xMin >= static_cast<FT_Pos>(width) * 64)
            continue;
        params.source = &outline;
        FT_Outline_Render(fonts_->library, &outline, &params);
    }
}

// The ink's box is widened to whole pixels. Ink from -12.4 to 12.4 with padding 2 gives 13 + 13 +
// 4 = 30 pixels, the origin at 15 and the ink from 2.6 to 27.4.
GreyBitmap RenderText(std::string_view text, std::string_view family, double pixelSize, std::int32_t padding) {
    const TextLayout layout(text, family, pixelSize);
    GreyBitmap bitmap;
    // A text without ink gives a bitmap of 0 by 0, even when padding was asked for.
    if (layout.ink().empty()) return bitmap;
    padding = std::max(padding, 0);
    const double left = std::floor(layout.ink().Left), top = std::floor(layout.ink().Top);
    const double width = std::ceil(layout.ink().Right) - left + 2.0 * padding;
    const double height = std::ceil(layout.ink().Bottom) - top + 2.0 * padding;
    // Tested in double before the casts: with both sides at least 1, a product within the limit
    // means that each fits an int32.
    if (width * height > 256.0 * 1024 * 1024) throw Error("The text is too large to draw at once");
    bitmap.Width = static_cast<std::int32_t>(width);
    bitmap.Height = static_cast<std::int32_t>(height);
    bitmap.Pixels.assign(static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height), 0);
    layout.draw(bitmap.Pixels, bitmap.Width, 0, bitmap.Height, padding - left, padding - top);
    return bitmap;
}

}  // namespace latentra
