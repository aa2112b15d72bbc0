// Feeds a bilevel TIFF file, a row of cells at a time, into the reveal sink.
#include "pictures/tiff_reveal.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/band_strip.h"
#include "engine/error.h"

namespace latentra {

namespace {

// libtiff reports through process-wide handlers that print to stderr by default. While a file
// is read its errors are kept here instead, to become the message of the exception, and its
// warnings (unknown tags and the like) are dropped.
thread_local std::string tLastTiffError;

thread_local std::string tTiffName;

// Keeps libtiff's text without the routine or file name it starts with: the exception's
// message names the file once.
void KeepTiffError(const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message = text;
    const std::string prefix = tTiffName + ": ";
    if (!tTiffName.empty() && message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    tLastTiffError = message;
}

class TiffMessages {
public:
    explicit TiffMessages(const std::filesystem::path& file)
        : error_(TIFFSetErrorHandler(KeepTiffError)), warning_(TIFFSetWarningHandler(nullptr)) {
        tLastTiffError.clear();
        tTiffName = file.string();
    }
    ~TiffMessages() {
        TIFFSetErrorHandler(error_);
        TIFFSetWarningHandler(warning_);
    }
    TiffMessages(const TiffMessages&) = delete;
    TiffMessages& operator=(const TiffMessages&) = delete;

private:
    TIFFErrorHandler error_;
    TIFFErrorHandler warning_;
};

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

class TiffReader {
public:
    explicit TiffReader(const std::filesystem::path& file) : name_(file.string()) {
        // Read, not mapped: threads reading one mapping each wait on each other's page faults.
        tiff_.reset(TIFFOpen(file.c_str(), "rm"));
        if (!tiff_) fail("not a TIFF file");
    }

    [[noreturn]] void fail(const char* fallback) const {
        throw Error("Cannot read " + name_ + ": " + (tLastTiffError.empty() ? fallback : tLastTiffError));
    }

    [[noreturn]] void refuse(const std::string& reason) const {
        throw Error(name_ + " is not a 1-bit black-and-white TIFF: " + reason);
    }

    TIFF* get() const { return tiff_.get(); }

private:
    std::string name_;
    std::unique_ptr<TIFF, CloseTiff> tiff_;
};

// Pixel rows top to bottom, each packed MSB first with 1 for ink and the bits after the last
// pixel 0, whatever the file's layout.
class RowSource {
public:
    RowSource(const TiffReader& reader, std::uint32_t width, std::uint32_t height, bool inkIsZero)
        : reader_(reader), width_(width), height_(height), inkIsZero_(inkIsZero),
          rowBytes_((std::size_t{width} + 7) / 8) {
        TIFF* tiff = reader.get();
        tiled_ = TIFFIsTiled(tiff) != 0;
        if (tiled_) {
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight_);
            // Tiles are multiples of 16 pixels wide, so each tile row starts on a whole byte.
            if (tileWidth_ == 0 || tileHeight_ == 0 || tileWidth_ % 8 != 0) reader.fail("bad tile size");
            const tmsize_t tileBytes = TIFFTileSize(tiff);
            const std::size_t tileRowBytes = tileWidth_ / 8;
            if (tileBytes <= 0 || static_cast<std::uint64_t>(tileBytes) != std::uint64_t{tileRowBytes} * tileHeight_) {
                reader.fail("bad tile size");
            }
            tile_.resize(static_cast<std::size_t>(tileBytes));
            tileRows_.resize(rowBytes_ * tileHeight_);
        } else if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != rowBytes_) {
            reader.fail("bad scanline size");
        }
    }

    void read(std::uint32_t y, std::uint8_t* out) {
        if (tiled_) {
            if (y / tileHeight_ != loadedTileRow_) {
                loadedTileRow_ = y / tileHeight_;
                loadTileRow(loadedTileRow_ * tileHeight_);
            }
            std::memcpy(out, tileRows_.data() + std::size_t{y % tileHeight_} * rowBytes_, rowBytes_);
        } else if (TIFFReadScanline(reader_.get(), out, y, 0) < 0) {
            reader_.fail("file is truncated");
        }
        if (inkIsZero_) {
            for (std::size_t i = 0; i < rowBytes_; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
        }
        if (width_ % 8 != 0) out[rowBytes_ - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width_ % 8));
    }

private:
    void loadTileRow(std::uint32_t y) {
        const std::size_t tileRowBytes = tileWidth_ / 8;
        const std::uint32_t rows = std::min(tileHeight_, height_ - y);
        for (std::uint32_t x = 0; x < width_; x += tileWidth_) {
            if (TIFFReadTile(reader_.get(), tile_.data(), x, y, 0, 0) < 0) reader_.fail("file is truncated");
            const std::size_t at = x / 8;
            const std::size_t take = std::min(tileRowBytes, rowBytes_ - at);
            for (std::uint32_t k = 0; k < rows; ++k) {
                std::memcpy(tileRows_.data() + std::size_t{k} * rowBytes_ + at,
                            tile_.data() + std::size_t{k} * tileRowBytes, take);
            }
        }
    }

    const TiffReader& reader_;
    std::uint32_t width_;
    std::uint32_t height_;
    bool inkIsZero_;
    std::size_t rowBytes_;
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileHeight_ = 0;
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint8_t> tileRows_;  // one row of tiles, as whole pixel rows
    std::uint32_t loadedTileRow_ = std::numeric_limits<std::uint32_t>::max();
};

// Bands read on the caller's thread and measured on worker threads, a few strips in flight, so
// reading the file and measuring its bands overlap and memory stays a few strips.
class BandPipeline {
public:
    BandPipeline(RevealSink& sink, unsigned threads, std::int32_t width, std::int32_t pitch) : sink_(sink) {
        for (unsigned i = 0; i < 2 * threads; ++i) {
            strips_.emplace_back(width, pitch);
            free_.push_back(i);
        }
        for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<RevealSink::Worker>(sink));
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(*workers_[i]); });
    }
    ~BandPipeline() { stop(); }
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // A strip no worker is using, for the next band.
    BandStrip& nextStrip() {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [this] { return !free_.empty(); });
        current_ = free_.back();
        free_.pop_back();
        return strips_[current_];
    }
    void submit(std::int32_t row) {
        {
            const std::lock_guard lock(mutex_);
            ready_.emplace_back(row, current_);
        }
        submitted_.notify_one();
    }
    // Waits for every band, then adds the workers' totals to the sink or throws a worker's error.
    void finish() {
        stop();
        if (error_) std::rethrow_exception(error_);
        for (const auto& worker : workers_) sink_.merge(*worker);
    }

private:
    void run(RevealSink::Worker& worker) {
        for (;;) {
            std::pair<std::int32_t, unsigned> band;
            {
                std::unique_lock lock(mutex_);
                submitted_.wait(lock, [this] { return !ready_.empty() || closing_; });
                if (ready_.empty()) return;
                band = ready_.front();
                ready_.pop_front();
            }
            try {
                if (!failed_) worker.consumeBand(band.first, strips_[band.second]);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                failed_ = true;
            }
            {
                const std::lock_guard lock(mutex_);
                free_.push_back(band.second);
            }
            returned_.notify_one();
        }
    }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        submitted_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

    RevealSink& sink_;
    std::vector<BandStrip> strips_;
    std::vector<std::unique_ptr<RevealSink::Worker>> workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable returned_;
    std::vector<unsigned> free_;
    std::deque<std::pair<std::int32_t, unsigned>> ready_;
    unsigned current_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

constexpr std::uint32_t kMaxTiffWidth = 1'000'000;
constexpr std::uint64_t kMaxViewCells = std::uint64_t{1} << 28;

// Worker threads for measuring bands: enough to keep up with reading, never more than the machine
// has, and few enough that their strips (two each at most) stay within 256 MB.
unsigned MeasuringThreads(std::uint32_t width, std::int32_t pitch) {
    const std::uint64_t stripBytes = (std::uint64_t{width} + 7) / 8 * static_cast<std::uint64_t>(pitch);
    const auto byMemory = static_cast<unsigned>(std::max<std::uint64_t>(1, (std::uint64_t{256} << 20) / (2 * stripBytes)));
    return std::clamp(std::thread::hardware_concurrency(), 1U, std::min(12U, byMemory));
}

// Rows of the last strip below the picture are never looked at, so strips are not cleared.
void ReadBand(RowSource& source, std::uint32_t height, std::int32_t pitch, std::int32_t r, BandStrip& strip) {
    const std::uint32_t top = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(pitch);
    const std::uint32_t rows = std::min<std::uint32_t>(static_cast<std::uint32_t>(pitch), height - top);
    for (std::uint32_t k = 0; k < rows; ++k) source.read(top + k, strip.row(static_cast<std::int32_t>(k)).data());
}

struct ImageLayout {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool InkIsZero = false;
    bool AnyRow = false;  // uncompressed strips: every row lies at a known place in the file
};

// The rows of an uncompressed, stripped file read straight from where they lie, one pread a row
// into the strip, by any number of threads at once.
class DirectRows {
public:
    DirectRows(const std::filesystem::path& file, TIFF* tiff, const ImageLayout& layout)
        : name_(file.string()), layout_(layout), rowBytes_((std::size_t{layout.Width} + 7) / 8) {
        std::uint32_t rowsPerStrip = layout.Height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip_ = std::max<std::uint32_t>(1, std::min(rowsPerStrip, layout.Height));
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
        reverse_ = fillOrder == FILLORDER_LSB2MSB;
        const std::uint32_t strips = TIFFNumberOfStrips(tiff);
        for (std::uint32_t i = 0; i < strips; ++i) {
            offsets_.push_back(TIFFGetStrileOffset(tiff, i));
            sizes_.push_back(TIFFGetStrileByteCount(tiff, i));
        }
        descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) fail(0, std::strerror(errno));
    }
    ~DirectRows() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    DirectRows(const DirectRows&) = delete;
    DirectRows& operator=(const DirectRows&) = delete;

    void read(std::uint32_t y, std::uint8_t* out) const {
        const std::uint32_t strip = y / rowsPerStrip_;
        const std::uint64_t within = std::uint64_t{y % rowsPerStrip_} * rowBytes_;
        if (strip >= offsets_.size() || within + rowBytes_ > sizes_[strip]) fail(y, "the strip is shorter than its rows");
        std::size_t done = 0;
        while (done < rowBytes_) {
            const ssize_t got = ::pread(descriptor_, out + done, rowBytes_ - done,
                                        static_cast<off_t>(offsets_[strip] + within + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(y, std::strerror(errno));
            if (got == 0) fail(y, "the file ends before the picture does");
            done += static_cast<std::size_t>(got);
        }
        if (reverse_) TIFFReverseBits(out, static_cast<tmsize_t>(rowBytes_));
        if (layout_.InkIsZero) {
            for (std::size_t i = 0; i < rowBytes_; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
        }
        if (layout_.Width % 8 != 0) out[rowBytes_ - 1] &= static_cast<std::uint8_t>(0xFF << (8 - layout_.Width % 8));
    }

private:
    [[noreturn]] void fail(std::uint32_t y, const std::string& reason) const {
        throw Error("Cannot read " + name_ + ": Read error at scanline " + std::to_string(y) + ": " + reason);
    }

    std::string name_;
    ImageLayout layout_;
    std::size_t rowBytes_;
    std::uint32_t rowsPerStrip_ = 1;
    bool reverse_ = false;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t> sizes_;
    int descriptor_ = -1;
};

// Uncompressed strips can be read at any row, so each thread opens the file for itself and reads
// and measures whole bands: copying the rows out of the file is shared out as well.
void RevealApart(const DirectRows& rows, const ImageLayout& layout, RevealSink& sink, std::int32_t pitch,
                 unsigned threads) {
    std::vector<std::unique_ptr<RevealSink::Worker>> workers;
    for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<RevealSink::Worker>(sink));
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr error;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            try {
                BandStrip strip(static_cast<std::int32_t>(layout.Width), pitch);
                for (std::int32_t r = next++; r < sink.rows() && !failed; r = next++) {
                    const std::uint32_t top = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(pitch);
                    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(pitch), layout.Height - top);
                    for (std::uint32_t k = 0; k < count; ++k) rows.read(top + k, strip.row(static_cast<std::int32_t>(k)).data());
                    workers[i]->consumeBand(r, strip);
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    for (const auto& worker : workers) sink.merge(*worker);
}

}  // namespace

RevealView RevealTiff(const std::filesystem::path& file, const FilmSettings& film) {
    CheckFilmSettings(film);
    const TiffMessages messages(file);
    const TiffReader reader(file);
    TIFF* tiff = reader.get();

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1) {
        reader.fail("no image size");
    }
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (bits != 1 || samples != 1) {
        reader.refuse(std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " of " +
                      std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per pixel");
    }
    // A bilevel file without the tag is read as most readers do, black for 1.
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
        reader.refuse("photometric interpretation " + std::to_string(photometric) +
                      ", where 0 (white is zero) or 1 (black is zero) is needed");
    }
    if (width == 0 || height == 0) reader.fail("the picture has no pixels");
    // Checked before anything is allocated, since a header can claim any size: a strip of a
    // million pixels is at most 32 MB, and the view one byte a cell.
    const std::uint64_t cells = ((std::uint64_t{width} + static_cast<std::uint64_t>(film.Pitch) - 1) / static_cast<std::uint64_t>(film.Pitch)) *
                                ((std::uint64_t{height} + static_cast<std::uint64_t>(film.Pitch) - 1) / static_cast<std::uint64_t>(film.Pitch));
    if (width > kMaxTiffWidth || height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        cells > kMaxViewCells) {
        reader.fail("picture too large");
    }

    ImageLayout layout;
    layout.Width = width;
    layout.Height = height;
    layout.InkIsZero = photometric == PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    layout.AnyRow = compression == COMPRESSION_NONE && TIFFIsTiled(tiff) == 0 && planar == PLANARCONFIG_CONTIG;

    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    RowSource source(reader, width, height, layout.InkIsZero);

    // Without a phase, a first pass over the rows of cells that choose it, so that the second
    // needs no counts per offset: an uncompressed file is read once and a small part of it
    // twice; a compressed strip is decoded up to the last of those rows, then again.
    FilmSettings fixed = film;
    BandStrip strip(w, film.Pitch);
    if (!fixed.Phase) {
        PhaseFinder finder(w, h, film);
        for (const std::int32_t r : PhaseSampleRows(w, h, film.Pitch)) {
            ReadBand(source, height, film.Pitch, r, strip);
            finder.consumeBand(r, strip);
        }
        fixed.Phase = finder.bestPhase();
    }

    RevealSink sink(w, h, fixed);
    const unsigned threads = MeasuringThreads(width, film.Pitch);
    if (threads < 2 || sink.rows() < static_cast<std::int32_t>(4 * threads)) {
        for (std::int32_t r = 0; r < sink.rows(); ++r) {
            ReadBand(source, height, film.Pitch, r, strip);
            sink.consumeBand(r, strip);
        }
    } else if (layout.AnyRow) {
        const DirectRows rows(file, tiff, layout);
        RevealApart(rows, layout, sink, film.Pitch, threads);
    } else {
        BandPipeline pipeline(sink, threads, w, film.Pitch);
        for (std::int32_t r = 0; r < sink.rows(); ++r) {
            ReadBand(source, height, film.Pitch, r, pipeline.nextStrip());
            pipeline.submit(r);
        }
        pipeline.finish();
    }
    return sink.finish();
}

}  // namespace latentra
