// JPEG through libjpeg-turbo, its EXIF orientation through libexif. libjpeg reports errors by
// longjmp: the calls that may fail run in small functions holding nothing that needs destroying,
// and the message they leave becomes the Error thrown afterwards. Bytes come through the one
// input-file layer.
#include "pictures/jpeg_picture.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/error.h"
#include "pictures/brightness.h"
#include "pictures/input_file.h"
#include "pictures/picture_format.h"

namespace latentra {


struct JpegPicture::Decoder {
    explicit Decoder(const std::filesystem::path& path) : file(path, "Cannot read picture ") {}
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    InputFile file;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    std::int64_t position = 0;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
    char message[JMSG_LENGTH_MAX + 64] = {};
    char readError[512] = {};
    std::vector<JOCTET> exif;  // the first EXIF block, without its "Exif\0\0"
    bool exifSeen = false;
};

namespace {

using Decoder = JpegPicture::Decoder;

Decoder* Of(j_common_ptr info) { return static_cast<Decoder*>(info->client_data); }

[[noreturn]] void OnError(j_common_ptr info) {
    Decoder* d = Of(info);
    if (d->message[0] == '\0') (*info->err->format_message)(info, d->message);
    std::longjmp(d->jump, 1);
}

// A file that ends early would be padded with grey: it is refused instead, and so is one whose
// compressed data stops at a marker before the picture is whole (a header claiming 65500 x 65500
// pixels over a few bytes of data, or a file cut and closed). Other warnings (stray bytes between
// markers and the like) leave a readable picture.
void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    if (info->err->msg_code == JWRN_JPEG_EOF) {
        std::snprintf(Of(info)->message, sizeof Of(info)->message, "file is truncated");
        OnError(info);
    }
    if (info->err->msg_code == JWRN_HIT_MARKER) {
        std::snprintf(Of(info)->message, sizeof Of(info)->message, "the picture data ends before the picture does");
        OnError(info);
    }
}

void OnProgress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > JpegPicture::MaxScans) {
        std::snprintf(Of(info)->message, sizeof Of(info)->message, "more than %d scans", JpegPicture::MaxScans);
        OnError(info);
    }
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
    Decoder* d = Of(reinterpret_cast<j_common_ptr>(info));
    std::size_t got = 0;
    bool failed = false;
    try {
        got = d->file.readUpTo(d->position, d->buffer.data(), d->buffer.size());
    } catch (const std::exception& e) {
        std::snprintf(d->readError, sizeof d->readError, "%s", e.what());
        failed = true;
    }
    if (failed) OnError(reinterpret_cast<j_common_ptr>(info));
    if (got == 0) {
        // The usual end: a made-up end-of-image marker, after libjpeg's warning.
        WARNMS(info, JWRN_JPEG_EOF);
        d->buffer[0] = 0xFF;
        d->buffer[1] = JPEG_EOI;
        got = 2;
    }
    d->position += static_cast<std::int64_t>(got);
    d->source.next_input_byte = d->buffer.data();
    d->source.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    Decoder* d = Of(reinterpret_cast<j_common_ptr>(info));
    auto skip = static_cast<std::size_t>(count);
    if (skip <= d->source.bytes_in_buffer) {
        d->source.next_input_byte += skip;
        d->source.bytes_in_buffer -= skip;
        return;
    }
    skip -= d->source.bytes_in_buffer;
    d->position += static_cast<std::int64_t>(skip);
    d->source.bytes_in_buffer = 0;
    d->source.next_input_byte = d->buffer.data();
}

void TermSource(j_decompress_ptr) {}

// One byte of a marker's body; the source never suspends (at the file's end it gives an
// end-of-image marker, after a warning that stops the reading).
JOCTET NextByte(j_decompress_ptr info) {
    if (info->src->bytes_in_buffer == 0) (*info->src->fill_input_buffer)(info);
    --info->src->bytes_in_buffer;
    return *info->src->next_input_byte++;
}

// APP1 markers: the first that holds an EXIF block is kept (at most 64 KiB), every other is
// passed over, so a file of many large markers costs no memory.
boolean KeepExif(j_decompress_ptr info) {
    Decoder* d = Of(reinterpret_cast<j_common_ptr>(info));
    const int high = NextByte(info);
    long left = high * 256L + NextByte(info) - 2;
    JOCTET head[6] = {};
    long taken = 0;
    if (!d->exifSeen) {
        while (taken < 6 && taken < left) head[taken++] = NextByte(info);
        if (taken == 6 && std::memcmp(head, "Exif\0\0", 6) == 0) {
            d->exifSeen = true;
            d->exif.resize(static_cast<std::size_t>(left - taken));
            for (JOCTET& b : d->exif) b = NextByte(info);
            return TRUE;
        }
    }
    if (left - taken > 0) (*info->src->skip_input_data)(info, left - taken);
    return TRUE;
}

bool Create(Decoder* d) {
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = OnError;
    d->errors.emit_message = OnMessage;
    d->info.client_data = d;
    if (setjmp(d->jump)) return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->source.init_source = InitSource;
    d->source.fill_input_buffer = FillInput;
    d->source.skip_input_data = SkipInput;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = TermSource;
    d->info.src = &d->source;
    d->progress.progress_monitor = OnProgress;
    d->info.progress = &d->progress;
    d->info.mem->max_memory_to_use = JpegPicture::MaxProgressiveBytes;
    jpeg_set_marker_processor(&d->info, JPEG_APP0 + 1, KeepExif);
    return true;
}

// The orientation tag of the EXIF block kept, 1 to 8; 1 where there is none or it holds
// something else. The block is taken as it is: no entry is added or corrected.
int ExifOrientation(const Decoder& d) {
    if (d.exif.empty()) return 1;
    ExifData* exif = exif_data_new();
    if (exif == nullptr) return 1;
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // libexif looks for the block's header itself.
    std::vector<JOCTET> block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), d.exif.begin(), d.exif.end());
    exif_data_load_data(exif, block.data(), static_cast<unsigned>(block.size()));
    int orientation = 1;
    const ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(exif);
    return orientation;
}

bool ReadHeader(Decoder* d) {
    if (setjmp(d->jump)) return false;
    jpeg_read_header(&d->info, TRUE);
    return true;
}

bool Start(Decoder* d, int eighths, J_COLOR_SPACE out) {
    if (setjmp(d->jump)) return false;
    d->info.scale_num = static_cast<unsigned>(eighths);
    d->info.scale_denom = 8;
    d->info.out_color_space = out;
    d->info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d->info);
    return true;
}

bool ReadLine(Decoder* d, JSAMPROW row) {
    if (setjmp(d->jump)) return false;
    return jpeg_read_scanlines(&d->info, &row, 1) == 1;
}

bool SkipLines(Decoder* d, JDIMENSION count) {
    if (setjmp(d->jump)) return false;
    return jpeg_skip_scanlines(&d->info, count) == count;
}

// The rows left and the file up to its end-of-image marker. The last row is decoded, into
// `row`: skipped, it would be taken as the end without a look at the data.
bool Finish(Decoder* d, JSAMPROW row) {
    if (setjmp(d->jump)) return false;
    const JDIMENSION left = d->info.output_height - d->info.output_scanline;
    if (left > 1 && jpeg_skip_scanlines(&d->info, left - 1) != left - 1) return false;
    if (left > 0 && jpeg_read_scanlines(&d->info, &row, 1) != 1) return false;
    jpeg_finish_decompress(&d->info);
    return true;
}

// libjpeg cannot go on after an error: the decoder is dropped (the next request starts the
// file again) and its message thrown.
[[noreturn]] void FailSpent(std::unique_ptr<Decoder> spent) {
    if (spent->readError[0] != '\0') throw Error(spent->readError);
    spent->file.fail(spent->message[0] != '\0' ? spent->message : "cannot be decoded");
}

// Coefficient memory of a multi-scan file: two bytes for each of every block's 64.
std::int64_t CoefficientBytes(const jpeg_decompress_struct& info) {
    std::int64_t total = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const std::int64_t across = (std::int64_t{info.image_width} * comp.h_samp_factor + 8 * info.max_h_samp_factor - 1) /
                                    (8 * info.max_h_samp_factor);
        const std::int64_t down = (std::int64_t{info.image_height} * comp.v_samp_factor + 8 * info.max_v_samp_factor - 1) /
                                  (8 * info.max_v_samp_factor);
        total += (across + comp.h_samp_factor) * (down + comp.v_samp_factor) * 128;
    }
    return total;
}

}  // namespace

JpegPicture::JpegPicture(const std::filesystem::path& path, const RasterHint& hint)
    : path_(path), wantColumns_(hint.empty() ? 0 : hint.Columns), wantRows_(hint.empty() ? 0 : hint.Rows) {
    restart();
}

JpegPicture::~JpegPicture() = default;

void JpegPicture::restart() {
    decoder_.reset();
    current_ = -1;
    auto d = std::make_unique<Decoder>(path_);
    const auto fail = [&d]() {
        if (d->readError[0] != '\0') throw Error(d->readError);
        d->file.fail(d->message[0] != '\0' ? d->message : "cannot be decoded");
    };
    if (!Create(d.get()) || !ReadHeader(d.get())) fail();
    const jpeg_decompress_struct& info = d->info;
    if (info.image_width == 0 || info.image_height == 0) d->file.fail("the picture has no pixels");
    if ((info.progressive_mode || info.arith_code) && CoefficientBytes(info) > MaxProgressiveBytes) {
        d->file.fail("a progressive picture of " + std::to_string(info.image_width) + " x " +
                     std::to_string(info.image_height) + " pixels needs more than the " +
                     std::to_string(MaxProgressiveBytes >> 20) + " MB this program gives one; save it as baseline");
    }
    if (width_ == 0) {
        orientation_ = ExifOrientation(*d);
        // Orientations 5 to 8 turn the picture a quarter: its columns are shown as rows.
        const bool across = orientation_ >= 5;
        // The largest reduction that keeps at least the sampled size on both axes; full size
        // when that size is not known.
        for (int m = wantColumns_ > 0 && wantRows_ > 0 ? 1 : 8; m <= 8; ++m) {
            const std::int64_t w = (std::int64_t{info.image_width} * m + 7) / 8;
            const std::int64_t h = (std::int64_t{info.image_height} * m + 7) / 8;
            if ((across ? h : w) >= wantColumns_ && (across ? w : h) >= wantRows_) {
                eighths_ = m;
                break;
            }
        }
        const J_COLOR_SPACE space = info.jpeg_color_space;
        components_ = space == JCS_CMYK || space == JCS_YCCK ? 4 : 1;
        inverted_ = components_ == 4 && info.saw_Adobe_marker;
    }
    const J_COLOR_SPACE out = components_ == 4 ? JCS_CMYK : JCS_GRAYSCALE;
    if (!Start(d.get(), eighths_, out)) fail();
    if (d->info.output_components != components_) d->file.fail("unsupported colour space");
    if (width_ == 0) {
        storedWidth_ = static_cast<std::int32_t>(d->info.output_width);
        storedHeight_ = static_cast<std::int32_t>(d->info.output_height);
        width_ = orientation_ >= 5 ? storedHeight_ : storedWidth_;
        height_ = orientation_ >= 5 ? storedWidth_ : storedHeight_;
    } else if (d->info.output_width != static_cast<JDIMENSION>(storedWidth_) ||
               d->info.output_height != static_cast<JDIMENSION>(storedHeight_)) {
        d->file.fail("the file changed while it was read");
    }
    if (orientation_ >= 3 && std::int64_t{storedWidth_} * storedHeight_ > MaxTurnedBytes) {
        d->file.fail("a picture of " + std::to_string(width_) + " x " + std::to_string(height_) +
                     " pixels turned by its orientation needs more than the " + std::to_string(MaxTurnedBytes >> 20) +
                     " MB this program gives one; save it the right way up");
    }
    row_.resize(static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(components_));
    decoder_ = std::move(d);
}

void JpegPicture::advanceTo(std::int32_t y) {
    if (decoder_ == nullptr || y < current_) restart();
    if (y > current_ + 1) {
        if (!SkipLines(decoder_.get(), static_cast<JDIMENSION>(y - current_ - 1))) FailSpent(std::move(decoder_));
        current_ = y - 1;
    }
    if (y > current_) {
        if (!ReadLine(decoder_.get(), row_.data())) FailSpent(std::move(decoder_));
        current_ = y;
    }
}

std::uint8_t JpegPicture::brightnessAt(std::int32_t x) const {
    if (components_ == 1) return row_[static_cast<std::size_t>(x)];
    const std::uint8_t* p = row_.data() + static_cast<std::size_t>(x) * 4;
    // Ink to light: each of R, G, B is what C, M or Y and K leave of the paper.
    const auto light = [&](std::uint32_t ink) {
        const std::uint32_t c = inverted_ ? ink : 255 - ink;
        const std::uint32_t key = inverted_ ? p[3] : 255u - p[3];
        return (c * key + 127) / 255;
    };
    return Luma(light(p[0]), light(p[1]), light(p[2]));
}

void JpegPicture::decodeWhole() {
    whole_.resize(static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(storedHeight_));
    for (std::int32_t y = 0; y < storedHeight_; ++y) {
        advanceTo(y);
        std::uint8_t* out = whole_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(storedWidth_);
        for (std::int32_t x = 0; x < storedWidth_; ++x) out[x] = brightnessAt(x);
    }
    // Every row is held: the file's end is checked at once, and the decoder is no longer needed.
    if (!Finish(decoder_.get(), row_.data())) FailSpent(std::move(decoder_));
    decoder_.reset();
}

void JpegPicture::finishReading() {
    // A turned picture was read to its end as it was decoded; nothing read, nothing sampled.
    if (orientation_ >= 3 || decoder_ == nullptr) return;
    if (!Finish(decoder_.get(), row_.data())) FailSpent(std::move(decoder_));
    // The file is read: a row asked for later starts it again.
    decoder_.reset();
}

std::int32_t JpegPicture::storedX(std::int32_t x, std::int32_t y) const {
    switch (orientation_) {
        case 2: case 3: return storedWidth_ - 1 - x;
        case 5: case 6: return y;
        case 7: case 8: return storedWidth_ - 1 - y;
        default: return x;
    }
}

std::int32_t JpegPicture::storedY(std::int32_t x, std::int32_t y) const {
    switch (orientation_) {
        case 3: case 4: return storedHeight_ - 1 - y;
        case 5: case 8: return x;
        case 6: case 7: return storedHeight_ - 1 - x;
        default: return y;
    }
}

void JpegPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                             std::span<std::uint8_t> out) {
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    for (const std::int32_t x : xs)
        if (x < 0 || x >= width_) throw std::invalid_argument("readPixels: columns");
    for (const std::int32_t y : ys)
        if (y < 0 || y >= height_) throw std::invalid_argument("readPixels: rows");
    std::size_t k = 0;
    if (orientation_ >= 3) {
        if (whole_.empty()) decodeWhole();
        const auto stride = static_cast<std::size_t>(storedWidth_);
        for (const std::int32_t y : ys)
            for (const std::int32_t x : xs)
                out[k++] = whole_[static_cast<std::size_t>(storedY(x, y)) * stride + static_cast<std::size_t>(storedX(x, y))];
        return;
    }
    for (const std::int32_t y : ys) {
        advanceTo(y);
        for (const std::int32_t x : xs) out[k++] = brightnessAt(storedX(x, y));
    }
}

}  // namespace latentra
