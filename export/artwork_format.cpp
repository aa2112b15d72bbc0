// The form table, the choice of a form for a file, and the one path by which every form's file
// is written: checked, begun as a temporary file, filled band by band, put in place.
#include "export/artwork_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "bandsave/maker_texts.h"
#include "engine/error.h"
#include "engine/nearest.h"
#include "export/artwork_writers.h"
#include "export/file_stream.h"

namespace latentra {

namespace {

template <Compression C>
std::unique_ptr<ArtworkWriter> CreateTiff(bandsave::OutputStream& stream, const ArtworkHeader& header) {
    return CreateCompressedTiffWriter(stream, header, C);
}

template <Compression C>
std::unique_ptr<ArtworkWriter> CreatePdf(bandsave::OutputStream& stream, const ArtworkHeader& header) {
    return CreatePdfWriter(stream, header, C);
}

constexpr std::array kFormats{
    ArtworkFormat{"TIFF", ".tif", Container::Tiff, Compression::None, true, CheckPlainTiffLimits, CreatePlainTiffWriter},
    ArtworkFormat{"TIFF, CCITT Group 4", ".tif", Container::Tiff, Compression::Group4, false, CheckCompressedTiffLimits,
                  CreateTiff<Compression::Group4>},
    ArtworkFormat{"TIFF, PackBits", ".tif", Container::Tiff, Compression::PackBits, false, CheckCompressedTiffLimits,
                  CreateTiff<Compression::PackBits>},
    ArtworkFormat{"TIFF, Deflate", ".tif", Container::Tiff, Compression::Deflate, false, CheckCompressedTiffLimits,
                  CreateTiff<Compression::Deflate>},
    ArtworkFormat{"PDF", ".pdf", Container::Pdf, Compression::Deflate, true, CheckPdfLimits,
                  CreatePdf<Compression::Deflate>},
    ArtworkFormat{"PDF, CCITT Group 4", ".pdf", Container::Pdf, Compression::Group4, true, CheckPdfLimits,
                  CreatePdf<Compression::Group4>},
};

std::string LowerExtension(const std::filesystem::path& output) {
    std::string suffix = output.extension().string();
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

// Passes each band to the writer, then to the caller's hook.
class ForwardingSink final : public BandSink {
public:
    ForwardingSink(ArtworkWriter& writer, const std::function<void(std::int32_t, const BandStrip&)>& after)
        : writer_(writer), after_(after) {}
    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        writer_.consumeBand(row, strip);
        if (after_) after_(row, strip);
    }
    std::size_t keptBytes() const override { return writer_.keptBytes(); }

private:
    ArtworkWriter& writer_;
    const std::function<void(std::int32_t, const BandStrip&)>& after_;
};

// Passes each piece to the writer and reports progress as the pieces are done: 10 to 100 over
// all of them, as the bands' progress does over the rows of cells.
class PieceProgress final : public PieceSink {
public:
    PieceProgress(ArtworkWriter& writer, const CellGrid& grid, const PiecePlan& plan, const BandProgress& progress)
        : writer_(writer), progress_(progress) {
        const std::int64_t columns = (grid.OutputWidth + std::max<std::int64_t>(plan.Width, 8) - 1) /
                                     std::max<std::int64_t>(plan.Width, 8);
        const std::int64_t groups = (grid.Pitch + std::max(plan.Rows, 1) - 1) / std::max(plan.Rows, 1);
        total_ = std::max<std::int64_t>(1, columns * grid.Rows * groups);
    }
    void consumePiece(const BandPiece& piece) override {
        writer_.consumePiece(piece);
        ++done_;
        if (!progress_) return;
        const int position = static_cast<int>(nearest(static_cast<Real>(done_) * 90 / static_cast<Real>(total_)) + 10);
        if (position != last_) progress_(last_ = position);
    }
    std::size_t keptBytes() const override { return writer_.keptBytes(); }

private:
    ArtworkWriter& writer_;
    const BandProgress& progress_;
    std::int64_t total_ = 1;
    std::int64_t done_ = 0;
    int last_ = -1;
};

}  // namespace

std::span<const ArtworkFormat> ArtworkFormats() { return kFormats; }

const ArtworkFormat& PlainTiffFormat() { return kFormats[0]; }

const ArtworkFormat& FindArtworkFormat(Container kind, Compression coding) {
    for (const ArtworkFormat& format : kFormats) {
        if (format.Kind == kind && format.Coding == coding) return format;
    }
    throw Error(kind == Container::Pdf ? "A PDF is compressed with deflate or g4"
                                       : "No TIFF form with that compression");
}

std::optional<Compression> ParseCompression(std::string_view text) {
    if (text == "none") return Compression::None;
    if (text == "g4") return Compression::Group4;
    if (text == "packbits") return Compression::PackBits;
    if (text == "deflate") return Compression::Deflate;
    return std::nullopt;
}

const ArtworkFormat& ArtworkFormatOf(Container kind, std::optional<Compression> coding,
                                     const std::filesystem::path& output) {
    if (kind == Container::Pdf) {
        if (coding == Compression::None || coding == Compression::PackBits) {
            throw Error("A PDF is compressed with deflate or g4: " + output.string());
        }
        return FindArtworkFormat(Container::Pdf, coding.value_or(Compression::Deflate));
    }
    return FindArtworkFormat(Container::Tiff, coding.value_or(Compression::None));
}

const ArtworkFormat& ArtworkFormatFor(const std::filesystem::path& output, std::optional<Compression> coding) {
    return ArtworkFormatOf(ContainerNamed(output) == Container::Pdf ? Container::Pdf : Container::Tiff, coding, output);
}

std::optional<Container> ContainerNamed(const std::filesystem::path& output) {
    const std::string suffix = LowerExtension(output);
    if (suffix == ".pdf") return Container::Pdf;
    if (suffix == ".tif" || suffix == ".tiff") return Container::Tiff;
    return std::nullopt;
}

void ArtworkWriter::consumePiece(const BandPiece& piece) {
    if (piece.Left != 0) throw std::logic_error("ArtworkWriter: this form takes whole rows in file order only");
    consumeBand(piece.Row, *piece.Strip);
}

PiecePlan FormPieces(const ArtworkFormat& format, const CellGrid& grid) {
    PiecePlan plan = PlanPieces(grid);
    // Rows of more than a strip's pixels would be strips of a row each, each held with its
    // coding; a Group 4 coder's lists of changes grow with the changes of a row, a few bytes a
    // cell. Such rows come to the compressed forms in column pieces, as wider rows do.
    const bool wideRows = (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 0)) + 7) / 8 > kStripBytes;
    const bool manyCells = format.Coding == Compression::Group4 && grid.Columns > kMostGroup4Cells;
    if (&format != &PlainTiffFormat() && PiecesInFileOrder(grid, plan) && (wideRows || manyCells)) {
        plan.Width = kMostTileWidth;
        const auto words = static_cast<std::uint64_t>(kMostTileWidth / 64);
        plan.Rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(kPieceBytes / (words * 8), 1,
                                                                        static_cast<std::uint64_t>(std::max(grid.Pitch, 1))));
    }
    // The plain TIFF writes a column piece's rows where they lie, whatever its width; the other
    // forms code a piece's rows at a time, a coder's state as wide.
    if (&format != &PlainTiffFormat() && !PiecesInFileOrder(grid, plan)) plan.Width = std::min(plan.Width, kMostTileWidth);
    return plan;
}

bool WritesInPieces(const ArtworkFormat& format, const CellGrid& grid, bool toStream, bool hasPieces,
                    const std::string& needsBands) {
    if (!hasPieces || BandsFit(grid)) return false;
    const bool wholeRows = PiecesInFileOrder(grid, FormPieces(format, grid));
    // The plain TIFF's rows lie at places known before they are written; a compressed TIFF
    // codes each column piece as a column of tiles (both seek back), a PDF as an image of its
    // own, in order.
    const bool columns = format.Kind == Container::Pdf || (format.Kind == Container::Tiff && !toStream);
    // A Group 4 coder keeps lists of changes a row wide, on one thread at least.
    const std::uint64_t coder = format.Coding == Compression::Group4 ? Group4ThreadBytes(grid.OutputWidth) : 0;
    if (needsBands.empty() && (wholeRows || columns)) return true;
    // Whole bands after all, where they stay within the limit.
    const std::uint64_t memory = WholeBandMemory(grid) + coder;
    if (memory <= kMostBandMemory) return false;
    const std::string need = "each row of cells would take about " + std::to_string(memory >> 20) +
                             " MiB, at most " + std::to_string(kMostBandMemory >> 20) + " MiB";
    if (!needsBands.empty())
        throw Error("The artwork is too wide for " + needsBands + ": " + need + "; export it without " + needsBands);
    if (toStream)
        throw Error("The artwork is too wide to be written to a stream: " + need + "; give a file name");
    throw Error("The artwork is too wide for a " + std::string(format.Name) + " file: " + need +
                "; write a plain TIFF (a .tif name, no --compression)");
}

void WriteArtworkFile(const ArtworkFormat& format, const ArtworkHeader& header, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs, bandsave::OutputStream* stream,
                      const std::function<void(BandSink& sink)>& render,
                      const std::function<void(std::int32_t row, const BandStrip& strip)>& afterBand,
                      const BandProgress& progress) {
    ArtworkSource source;
    source.Bands = render;
    source.AfterBand = afterBand;
    WriteArtworkFile(format, header, output, inputs, stream, source, progress);
}

void WriteArtworkFile(const ArtworkFormat& format, const ArtworkHeader& header, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs, bandsave::OutputStream* stream,
                      const ArtworkSource& source, const BandProgress& progress) {
    format.CheckLimits(header);
    if (stream != nullptr && !format.InOrder) {
        throw Error("A " + std::string(format.Name) + " file cannot be written to a stream (it is finished out of "
                    "order): give a file name");
    }
    const bool pieces = WritesInPieces(format, source.Grid, stream != nullptr, static_cast<bool>(source.Pieces),
                                       source.NeedsBands);
    const PiecePlan plan = pieces ? FormPieces(format, source.Grid) : PiecePlan{};
    ArtworkHeader shaped = header;
    if (pieces && !PiecesInFileOrder(source.Grid, plan)) shaped.PieceWidth = plan.Width;
    std::optional<PendingFile> file;
    if (stream == nullptr) file.emplace(output, inputs);
    {
        std::unique_ptr<ArtworkWriter> writer = format.Create(file ? file->stream() : *stream, shaped);
        if (progress) progress(0);
        if (pieces) {
            PieceProgress sink(*writer, source.Grid, plan, progress);
            source.Pieces(sink, plan, writer->keptBytes());
        } else {
            ForwardingSink sink(*writer, source.AfterBand);
            source.Bands(sink);
        }
        writer->finish();
    }
    if (file) file->commit();
    if (progress) {
        progress(100);
        progress(0);
    }
}

std::string_view MakerSoftware() { return bandsave::kSoftware; }
std::string_view MakerArtist() { return bandsave::kArtist; }

std::string TiffDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return "1970:01:01 00:00:00";
    const int year = local.tm_year + 1900 < 0 ? 0 : (local.tm_year + 1900 > 9999 ? 9999 : local.tm_year + 1900);
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace latentra
