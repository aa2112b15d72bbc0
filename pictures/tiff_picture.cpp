// TIFF pictures over the shared TIFF input layer: the samples of each row as libtiff decodes
// them, turned to brightness pixel by pixel for the columns asked for.
#include "pictures/tiff_picture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/error.h"
#include "pictures/brightness.h"
#include "pictures/tiff_input.h"

namespace latentra {

// Settles how the file's samples are laid out and what colour they mean, then turns them into
// 8-bit brightness one row at a time. The constructor refuses what the later steps cannot handle,
// so these can index samples without checks of their own. readPixels() brings a row into row_
// through rows_, and level() combines each pixel's samples, fetched by sample() and mostly scaled
// by eight(). row_ and current_ are shared by successive reads, so calls on one object must not
// overlap.
TiffPicture::TiffPicture(const std::filesystem::path& path)
    : input_(std::make_unique<TiffInput>(path, "Cannot read picture ")) {
    TIFF* tiff = input_->tiff();
    // Clamped first so the cast to a signed type cannot overflow; the refusal below tests the
    // unclamped sizes.
    width_ = static_cast<std::int32_t>(std::min<std::uint32_t>(input_->width(), 1'000'000));
    height_ = static_cast<std::int32_t>(std::min<std::uint32_t>(input_->height(), 1'000'000));
    if (input_->width() > 1'000'000 || input_->height() > 1'000'000) input_->fail("picture too large");
    bits_ = input_->bitsPerSample();
    samples_ = input_->samplesPerPixel();
    planes_ = input_->separatePlanes();
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (format != SAMPLEFORMAT_UINT) input_->fail("unsupported sample format");
    if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16) input_->fail("unsupported bit depth");
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        photometric = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: colour_ = Colour::Grey; colourSamples_ = 1; break;
    case PHOTOMETRIC_MINISWHITE: colour_ = Colour::InvertedGrey; colourSamples_ = 1; break;
    case PHOTOMETRIC_PALETTE: colour_ = Colour::Palette; colourSamples_ = 1; break;
    case PHOTOMETRIC_RGB: colour_ = Colour::Rgb; colourSamples_ = 3; break;
    case PHOTOMETRIC_YCBCR:
        // libtiff's JPEG codec hands out RGB when asked; other YCbCr data stays subsampled.
        if (input_->compression() != COMPRESSION_JPEG) input_->fail("unsupported colour space (YCbCr)");
        // Set before rows_ is built and anything is decoded, because the mode changes the row size
        // libtiff reports.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        colour_ = Colour::Rgb;
        colourSamples_ = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK) input_->fail("unsupported colour space (inks other than CMYK)");
        colour_ = Colour::Cmyk;
        colourSamples_ = 4;
        break;
    }
    default:
        input_->fail("unsupported colour space");
    }
    if (samples_ < colourSamples_) input_->fail("too few samples per pixel for its colour space");
    if (colour_ == Colour::Palette && planes_) input_->fail("unsupported palette layout");

    std::uint16_t extraCount = 0;
    std::uint16_t* extras = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) == 1 && extras != nullptr) {
        // Extra samples follow the colour samples, so extra i is sample colourSamples_ + i: with
        // RGB and four samples, extras[0] is sample 3. The first alpha found is used, and the
        // bound on samples_ keeps a longer list from pointing outside the pixel.
        for (std::uint16_t i = 0; i < extraCount && colourSamples_ + i < samples_; ++i) {
            if (extras[i] == EXTRASAMPLE_ASSOCALPHA || extras[i] == EXTRASAMPLE_UNASSALPHA) {
                alpha_ = colourSamples_ + i;
                premultiplied_ = extras[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
        }
    }

    if (colour_ == Colour::Palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || r == nullptr) input_->fail("palette missing");
        // One entry for each value a sample of this depth can hold, so level() needs no range
        // check on the index.
        const std::size_t entries = std::size_t{1} << bits_;
        palette_.resize(entries);
        const auto to8 = [](std::uint32_t v) { return (v * 255 + 32767) / 65535; };
        for (std::size_t i = 0; i < entries; ++i) palette_[i] = Luma(to8(r[i]), to8(g[i]), to8(b[i]));
    }

    rows_ = std::make_unique<TiffRows>(*input_);
    // Rounded up to whole bytes, as each plane's row starts on a byte: 10 pixels of 1 bit take (10
    // + 7) / 8 = 2.
    planeBytes_ = (static_cast<std::size_t>(width_) * static_cast<std::size_t>(bits_) + 7) / 8;
    row_.resize(rows_->rowBytes());
}

// Defined here, where TiffInput and TiffRows are complete types, which the unique_ptr members need
// to delete them.
TiffPicture::~TiffPicture() = default;

// Returns the raw value, from 0 to 2^bits_ - 1. x must be within the width and s below samples_.
std::uint32_t TiffPicture::sample(const std::uint8_t* row, std::int32_t x, int s) const {
    std::size_t index = 0;
    const std::uint8_t* base = row;
    if (planes_) {
        base = row + static_cast<std::size_t>(s) * planeBytes_;
        index = static_cast<std::size_t>(x);
    } else {
        index = static_cast<std::size_t>(x) * static_cast<std::size_t>(samples_) + static_cast<std::size_t>(s);
    }
    switch (bits_) {
    case 8:
        return base[index];
    case 16: {
        std::uint16_t v;
        // Copied rather than read through a cast pointer, since the row's bytes carry no promise
        // of 16-bit alignment.
        std::memcpy(&v, base + index * 2, 2);
        return v;
    }
    default: {
        const std::size_t bit = index * static_cast<std::size_t>(bits_);
        // The first sample sits in the highest bits. At 2 bits, index 5 starts at bit 10: byte 1,
        // shift 8 - 2 - 2 = 4. Depths of 1, 2 and 4 divide 8, so no sample straddles two bytes.
        const int shift = 8 - bits_ - static_cast<int>(bit % 8);
        return (base[bit / 8] >> shift) & ((1u << bits_) - 1);
    }
    }
}

// Scales to 0..255, rounding to the nearest: a 4-bit 7 gives (1785 + 7) / 15 = 119, and full scale
// gives 255 at every depth.
std::uint32_t TiffPicture::eight(std::uint32_t value) const {
    if (bits_ == 8) return value;
    if (bits_ == 16) return (value * 255 + 32767) / 65535;
    const std::uint32_t max = (1u << bits_) - 1;
    return (value * 255 + max / 2) / max;
}

std::uint8_t TiffPicture::level(const std::uint8_t* row, std::int32_t x) const {
    const std::uint32_t a = alpha_ >= 0 ? eight(sample(row, x, alpha_)) : 255;
    std::uint32_t r = 0, g = 0, b = 0;
    switch (colour_) {
    case Colour::Grey:
        r = g = b = eight(sample(row, x, 0));
        break;
    case Colour::InvertedGrey:
        r = g = b = 255 - eight(sample(row, x, 0));
        break;
    case Colour::Palette:
        // The raw sample is the index; passing it through eight() would pick another entry.
        r = g = b = palette_[sample(row, x, 0)];
        break;
    case Colour::Rgb:
        r = eight(sample(row, x, 0));
        g = eight(sample(row, x, 1));
        b = eight(sample(row, x, 2));
        break;
    case Colour::Cmyk: {
        // The light black ink lets through, which scales the other three: with no cyan and a black
        // of 51, k is 204 and r is (255 * 204 + 127) / 255 = 204.
        const std::uint32_t k = 255 - eight(sample(row, x, 3));
        r = ((255 - eight(sample(row, x, 0))) * k + 127) / 255;
        g = ((255 - eight(sample(row, x, 1))) * k + 127) / 255;
        b = ((255 - eight(sample(row, x, 2))) * k + 127) / 255;
        break;
    }
    }
    if (alpha_ < 0) return Luma(r, g, b);
    if (premultiplied_) {
        // Colour already scaled by its alpha: white paper adds what the alpha leaves.
        const auto over = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, c + 255 - a); };
        return Luma(over(r), over(g), over(b));
    }
    return LumaOverWhite(r, g, b, a);
}

void TiffPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                             std::span<std::uint8_t> out) {
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    for (const std::int32_t x : xs)
        if (x < 0 || x >= width_) throw std::invalid_argument("readPixels: columns");
    std::size_t k = 0;
    for (const std::int32_t y : ys) {
        // Rows are checked as they are reached, so a bad one throws after earlier rows have been
        // written to out.
        if (y < 0 || y >= height_) throw std::invalid_argument("readPixels: rows");
        if (y != current_) {
            // If seek() or read() throws, row_ may be partly overwritten; -1 matches no valid row,
            // so the next call reads afresh.
            current_ = -1;  // until the row is whole
            rows_->seek(static_cast<std::uint32_t>(y));
            rows_->read(row_.data());
            current_ = y;
        }
        for (const std::int32_t x : xs) out[k++] = level(row_.data(), x);
    }
}

// Leaves row_ and current_ alone, so the row already held still serves later reads.
void TiffPicture::finishReading() { rows_->finish(); }

}  // namespace latentra
