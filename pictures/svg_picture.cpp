// SVG through librsvg and cairo: the document is parsed once and drawn for each band of rows,
// translated so the band's top row lies at the surface's top. librsvg walks and lays out the whole
// document on every draw (20,000 circles: 0.14 s, whichever band), so a plain document is drawn
// once into a cairo recording, whose replay for a band runs only the commands that reach it.
#include "pictures/svg_picture.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "pictures/brightness.h"
#include "pictures/input_file.h"
#include "pictures/svg_document.h"

namespace latentra {

namespace {

constexpr std::size_t kBandBytes = 4 * 1024 * 1024;
// librsvg works a filter out over its whole region whichever band is drawn, so a document with
// filters is drawn in fewer, larger bands (a turbulence over a grid of 3779 x 2598 cells: ten
// bands took 33 s, one 3 s; librsvg's own filter surfaces, 190 MB there, outweigh the band).
constexpr std::size_t kFilteredBandBytes = 64 * 1024 * 1024;
constexpr std::int32_t kMaxSurfaceSide = 32767;
// A document that says nothing of its size is drawn this many pixels a side without a hint.
constexpr double kDefaultSide = 512;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Whether replaying a recording of the document gives the pixels drawing it band by band does.
// librsvg draws groups with opacity, masks, blending and filters through surfaces as large as its
// target (the whole picture when recorded) and patterns differently, so a document that might use
// any of them, or hide words from this look (compressed, entities, character or CSS escapes, other
// files), is drawn band by band as before. Deliberately coarse: a word anywhere, text included.
bool ReplaysExactly(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return false;
    std::string text(bytes.begin(), bytes.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    for (const std::string_view word : {"filter", "mask", "pattern", "blend", "isolation", "image", "<!entity", "&#",
                                        "\\", "@import", "stylesheet", "xinclude"})
        if (Contains(text, word)) return false;
    // Only the opacities of fills, strokes and gradient stops are drawn without a group.
    for (std::size_t at = text.find("opacity"); at != std::string::npos; at = text.find("opacity", at + 1)) {
        const std::string_view before = std::string_view(text).substr(0, at);
        if (!before.ends_with("fill-") && !before.ends_with("stroke-") && !before.ends_with("stop-")) return false;
    }
    // References within the document only.
    for (std::size_t at = text.find("href"); at != std::string::npos; at = text.find("href", at + 1)) {
        std::size_t k = at + 4;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r' || text[k] == '='))
            ++k;
        if (k < text.size() && (text[k] == '"' || text[k] == '\'')) ++k;
        if (k >= text.size() || text[k] != '#') return false;
    }
    return true;
}

}  // namespace

struct SvgPicture::Document {
    ~Document() {
        if (recording != nullptr) cairo_surface_destroy(recording);
        if (handle != nullptr) g_object_unref(handle);
    }
    RsvgHandle* handle = nullptr;
    cairo_surface_t* recording = nullptr;  // the whole picture, drawn once when first needed
    double viewWidth = 0;   // the document's own size, in its user units
    double viewHeight = 0;
};

SvgPicture::SvgPicture(const std::filesystem::path& path, const RasterHint& hint, Drawing drawing)
    : path_(path), document_(std::make_unique<Document>()) {
    const InputFile file(path, "Cannot read picture ");
    if (file.size() > MaxFileBytes)
        file.fail("an SVG file of more than " + std::to_string(MaxFileBytes >> 20) + " MB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    file.readAt(0, bytes.data(), bytes.size());
    bool filtered = false;
    try {
        filtered = CheckSvgDocument(bytes, std::filesystem::absolute(path).parent_path()).Filters;
    } catch (const Error& e) {
        file.fail(e.what());
    }

    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    // References to other files resolve beside the document (librsvg allows no others).
    GFile* base = g_file_new_for_path(std::filesystem::absolute(path).c_str());
    GError* raw = nullptr;
    document_->handle = rsvg_handle_new_from_stream_sync(stream, base, RSVG_HANDLE_FLAGS_NONE, nullptr, &raw);
    g_object_unref(base);
    g_object_unref(stream);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (document_->handle == nullptr) file.fail(error && error->message != nullptr ? error->message : "not a usable SVG file");

    gdouble w = 0, h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(document_->handle, &w, &h) && w > 0 && h > 0) {
        document_->viewWidth = w;
        document_->viewHeight = h;
    } else {
        gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
        RsvgLength lw{}, lh{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(document_->handle, &hasWidth, &lw, &hasHeight, &lh, &hasViewBox, &box);
        if (hasViewBox && box.width > 0 && box.height > 0) {
            document_->viewWidth = box.width;
            document_->viewHeight = box.height;
        } else if (!hint.empty()) {
            document_->viewWidth = hint.Columns;
            document_->viewHeight = hint.Rows;
        } else {
            document_->viewWidth = document_->viewHeight = kDefaultSide;
        }
    }
    if (!std::isfinite(document_->viewWidth) || !std::isfinite(document_->viewHeight)) file.fail("invalid size");

    // The pixels drawn: the hint itself when stretched; at the document's proportions otherwise.
    const double aspect = document_->viewWidth / document_->viewHeight;
    double pw = document_->viewWidth, ph = document_->viewHeight;
    if (!hint.empty()) {
        pw = hint.Columns;
        ph = hint.Rows;
        if (hint.Fit != PictureFit::Stretch) {
            const bool wider = static_cast<double>(hint.Columns) / hint.Rows > aspect;
            // Contain: as large as fits; Cover: as small as covers.
            if (wider == (hint.Fit == PictureFit::Contain)) {
                pw = hint.Rows * aspect;
            } else {
                ph = hint.Columns / aspect;
            }
        }
    }
    pw = std::max(1.0, std::round(pw));
    ph = std::max(1.0, std::round(ph));
    if (pw > MaxSide || ph > MaxSide) file.fail("drawn at this size it would be too large");
    width_ = static_cast<std::int32_t>(pw);
    height_ = static_cast<std::int32_t>(ph);
    bandRows_ = static_cast<std::int32_t>(
        std::clamp<std::size_t>((filtered ? kFilteredBandBytes : kBandBytes) / (4 * static_cast<std::size_t>(width_)), 1,
                                static_cast<std::size_t>(height_)));
    // One band gains nothing from a recording, which costs memory (about 1.2 KB a circle).
    recorded_ = drawing == Drawing::Recorded && !filtered && bandRows_ < height_ && ReplaysExactly(bytes);
}

SvgPicture::~SvgPicture() = default;

bool SvgPicture::draw(cairo_t* cr, GError** error) const {
    cairo_scale(cr, width_ / document_->viewWidth, height_ / document_->viewHeight);
    const RsvgRectangle viewport{0, 0, document_->viewWidth, document_->viewHeight};
    return rsvg_handle_render_document(document_->handle, cr, &viewport, error) != FALSE;
}

void SvgPicture::record() {
    const cairo_rectangle_t extents{0, 0, static_cast<double>(width_), static_cast<double>(height_)};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(recording);
    GError* raw = nullptr;
    const bool drawn = draw(cr, &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    const bool ok = drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_surface_status(recording) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!ok) {
        cairo_surface_destroy(recording);
        throw Error("Cannot read picture " + path_.string() + ": " +
                    (error && error->message != nullptr ? error->message : "cannot be drawn"));
    }
    document_->recording = recording;
}

void SvgPicture::drawBand(std::int32_t top) {
    if (recorded_ && document_->recording == nullptr) record();
    const std::int32_t rows = std::min(bandRows_, height_ - top);
    band_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows));
    // Cairo's image surfaces are at most 32767 pixels a side: a wider band is drawn in pieces
    // side by side, each translated to its first column.
    for (std::int32_t left = 0; left < width_; left += kMaxSurfaceSide) {
        const std::int32_t columns = std::min(kMaxSurfaceSide, width_ - left);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows);
        cairo_t* cr = cairo_create(surface);
        GError* raw = nullptr;
        bool drawn = true;
        if (document_->recording != nullptr) {
            cairo_set_source_surface(cr, document_->recording, -left, -top);
            cairo_paint(cr);
        } else {
            cairo_translate(cr, -left, -top);
            drawn = draw(cr, &raw);
        }
        const std::unique_ptr<GError, ErrorFree> error(raw);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const bool ok = drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
        std::string reason = error && error->message != nullptr ? error->message : "cannot be drawn";
        // librsvg draws a filter over its whole region at once, within cairo's largest surface.
        if (width_ > kMaxSurfaceSide && reason.find("InvalidSize") != std::string::npos) {
            reason = "its filters cannot be drawn " + std::to_string(width_) + " pixels wide (one a cell; at most " +
                     std::to_string(kMaxSurfaceSide) + "): give fewer cells across, or the picture as a PNG";
        }
        if (ok) {
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            for (std::int32_t y = 0; y < rows; ++y) {
                const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
                std::uint8_t* out = band_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                    static_cast<std::size_t>(left);
                for (std::int32_t x = 0; x < columns; ++x) {
                    // Premultiplied ARGB: laid over white, each channel gains what the alpha leaves.
                    const std::uint32_t p = pixel[x];
                    const std::uint32_t a = p >> 24;
                    out[x] = Luma(((p >> 16) & 0xFF) + 255 - a, ((p >> 8) & 0xFF) + 255 - a, (p & 0xFF) + 255 - a);
                }
            }
        }
        cairo_surface_destroy(surface);
        if (!ok) {
            bandTop_ = -1;
            throw Error("Cannot read picture " + path_.string() + ": " + reason);
        }
    }
    bandTop_ = top;
}

void SvgPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                            std::span<std::uint8_t> out) {
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    for (const std::int32_t x : xs)
        if (x < 0 || x >= width_) throw std::invalid_argument("readPixels: columns");
    std::size_t k = 0;
    for (const std::int32_t y : ys) {
        if (y < 0 || y >= height_) throw std::invalid_argument("readPixels: rows");
        if (bandTop_ < 0 || y < bandTop_ || y >= bandTop_ + bandRows_) drawBand(y);
        const std::uint8_t* row = band_.data() + static_cast<std::size_t>(y - bandTop_) * static_cast<std::size_t>(width_);
        for (const std::int32_t x : xs) out[k++] = row[x];
    }
}

}  // namespace latentra
