// Strip codings: Group 4 by our own coder, PackBits by libtiff's, whole Deflate strips by libdeflate,
// pieces of one Deflate stream by zlib (libdeflate cannot end a piece without ending the stream).
#include "export/strip_coders.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>


#include "engine/error.h"
#include "export/group4_coder.h"
#include "export/tiff_output.h"

namespace latentra {

void CodeGroup4(StripWork& work, std::int32_t width, bool continued) {
    // One coder a thread, kept from strip to strip: its change lists are a row wide.
    thread_local std::unique_ptr<Group4Coder> coder;
    if (!coder || coder->width() != width) coder = std::make_unique<Group4Coder>(width);
    // Room for fine lines (Group 4 takes about twice their bytes) without copying on growth;
    // pages not written take no memory.
    work.Coded.reserve(4 * work.Raw.size() + 64);
    CodeBits bits(work.Coded);
    const std::uint8_t* above = continued && !work.RowAbove.empty() ? work.RowAbove.data() : nullptr;
    coder->codeRows(work.Raw.data(), work.RowBytes, work.Rows, above, bits);
    if (!continued) Group4Coder::putEnd(bits);
    work.CodedBits = bits.bits();
    bits.finish();
}

void CodePackBits(StripWork& work, std::int32_t width) {
    // A TIFF of the strip alone, written into the strip's coding: libtiff codes it, and its
    // coded bytes are moved to the front. Room for PackBits' worst case (a byte more in 128)
    // up front saves copying as it grows; pages not written take no memory.
    work.Coded.reserve(work.Raw.size() + work.Raw.size() / 64 + 4096);
    TiffOutput out(work.Coded);
    TIFF* tiff = out.tiff();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(work.Rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(work.Rows));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    // libtiff's own buffer for the coded bytes, flushed into the coding as it fills, would be a
    // strip large; the coder carries an open run across a flush, so the bytes are the same.
    if (TIFFWriteBufferSetup(tiff, nullptr, kPackBitsBufferBytes) != 1) out.fail("libtiff cannot code a PackBits strip");
    if (TIFFWriteEncodedStrip(tiff, 0, work.Raw.data(), static_cast<tmsize_t>(work.Raw.size())) < 0) {
        out.fail("libtiff cannot code a PackBits strip");
    }
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets[0] + counts[0] > work.Coded.size()) {
        out.fail("libtiff lost a PackBits strip");
    }
    const auto offset = static_cast<std::size_t>(offsets[0]);
    const auto count = static_cast<std::size_t>(counts[0]);
    out.abandon();
    std::memmove(work.Coded.data(), work.Coded.data() + offset, count);
    work.Coded.resize(count);
    work.CodedBits = std::uint64_t{count} * 8;
}

namespace {

class Deflater {
public:
    explicit Deflater(int windowBits) {
        if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error("Cannot start zlib's Deflate coding");
        }
    }
    ~Deflater() { deflateEnd(&z_); }
    void reset() { deflateReset(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Codes all of `input` (a strip, far below 4 GiB) and ends with `flush`.
    void code(std::uint8_t* input, std::size_t size, int flush, CodedBytes& out) {
        out.resize(deflateBound(&z_, static_cast<uLong>(size)) + 64);
        z_.next_in = input;
        z_.avail_in = static_cast<uInt>(size);
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        for (;;) {
            const int result = deflate(&z_, flush);
            if (result == Z_STREAM_ERROR) throw Error("zlib's Deflate coding failed");
            const bool ended = flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0;
            if (ended) break;
            const std::size_t used = out.size() - z_.avail_out;
            out.resize(out.size() * 2);
            z_.next_out = out.data() + used;
            z_.avail_out = static_cast<uInt>(out.size() - used);
        }
        out.resize(out.size() - z_.avail_out);
    }

private:
    z_stream z_{};
};

// One coder a thread and a kind, kept from strip to strip: zlib's state is a few hundred KiB.
Deflater& ThreadDeflater(int windowBits) {
    thread_local std::unique_ptr<Deflater> raw;
    thread_local std::unique_ptr<Deflater> framed;
    std::unique_ptr<Deflater>& deflater = windowBits < 0 ? raw : framed;
    if (deflater) {
        deflater->reset();
    } else {
        deflater = std::make_unique<Deflater>(windowBits);
    }
    return *deflater;
}

}  // namespace

void CodeZlib(StripWork& work) {
    // A whole strip at once is what libdeflate does best, several times faster than zlib.
    struct Compressor {
        libdeflate_compressor* coder = libdeflate_alloc_compressor(kWholeStripLevel);
        ~Compressor() { libdeflate_free_compressor(coder); }
    };
    thread_local Compressor compressor;
    if (compressor.coder == nullptr) throw Error("Cannot start libdeflate's Deflate coding");
    work.Coded.resize(libdeflate_zlib_compress_bound(compressor.coder, work.Raw.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor.coder, work.Raw.data(), work.Raw.size(),
                                                      work.Coded.data(), work.Coded.size());
    if (size == 0) throw Error("libdeflate's Deflate coding failed");
    work.Coded.resize(size);
    work.CodedBits = work.Coded.size() * 8;
}

void CodeDeflatePiece(StripWork& work, bool invert) {
    if (invert) {
        for (std::uint8_t& byte : work.Raw) byte = static_cast<std::uint8_t>(~byte);
    }
    // libdeflate's Adler-32 is several times faster than zlib's.
    work.Check = libdeflate_adler32(1, work.Raw.data(), work.Raw.size());
    Deflater& deflater = ThreadDeflater(-15);
    deflater.code(work.Raw.data(), work.Raw.size(), work.Last ? Z_FINISH : Z_FULL_FLUSH, work.Coded);
    work.CodedBits = work.Coded.size() * 8;
}

}  // namespace latentra
