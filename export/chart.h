// The calibration chart: every combination of line width, dot width and shift side by side on
// one sheet, each patch a complete small artwork made by the export's own generator, labelled,
// with crop and registration marks; and the matching sheet of decoder films.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/band_renderer.h"
#include "engine/band_strip.h"
#include "engine/cell_grid.h"
#include "engine/reveal_sink.h"
#include "export/artwork_format.h"
#include "export/export_artwork.h"

namespace latentra {

struct ChartJob {
    std::string Width;                     // the sheet, centimetres as typed
    std::string Height;
    std::string DpiText;                   // as typed; repeated in every patch's export options
    std::vector<std::int32_t> LineWidths;  // one row of patches per line width and dot width
    std::vector<std::int32_t> DotWidths;
    std::vector<std::int32_t> Shifts;      // one column of patches per shift
    ExportMode Mode = ExportMode::LineMode;
    std::filesystem::path Picture1;        // always, unless Text1 is given
    std::filesystem::path Picture2;        // dot mode only, unless Text2 is given
    std::string Text1;                     // typed text hidden instead of Picture1 when not empty
    std::string Text2;                     // the same for Picture2
    std::string Font;                      // fontconfig name for the texts; empty: the export's bold sans
    std::filesystem::path Output;
    bandsave::OutputStream* Stream = nullptr;  // optional: the sheet written here, in order, instead of Output
    const ArtworkFormat* Format = nullptr;  // none: the form the output's name asks for
    std::string Date;                      // shown in the title line, e.g. "2026-12-31"
};

// One patch: the rectangle it fills on the sheet, in sheet pixels, and the export values that make
// exactly the same marks as an artwork file of its own.
struct ChartPatch {
    std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
    std::int32_t LineWidth = 0, DotWidth = 0, Shift = 0;
    std::string PrintWidth, PrintHeight;   // centimetres, as given to the export
    std::string Lpi;                       // lines per inch as the window shows them
    CellGrid Grid;
    std::string Label;                     // "LW 12 · DW 3 · S 3 · 400 lpi"
    std::int32_t LabelX = 0, LabelY = 0;   // top left corner of the label's ink
    std::int32_t LabelRight = 0;           // the label is cut here, where the patch's column ends
    double Contrast = 0;                   // through the film of vertical lines (picture 1)
    double Contrast2 = 0;                  // through horizontal lines (picture 2, dot mode only)
    // The options of `latentra-cli export`, without the pictures and the output.
    std::vector<std::string> exportArgs(const std::string& dpiText) const;
};

struct ChartLayout {
    std::int32_t Width = 0, Height = 0;    // the sheet in pixels
    std::int64_t Dpi = 0;                  // x 10 000
    std::int32_t TrimLeft = 0, TrimTop = 0, TrimRight = 0, TrimBottom = 0;  // crop marks point here
    std::int32_t TextHeight = 0;           // pixels of the labels' type (at least 6 pt)
    std::int32_t TitleX = 0, TitleY = 0;
    std::int32_t MarkThickness = 0;        // crop and registration lines
    std::int32_t RegistrationRadius = 0;   // registration targets centred in the sheet's corners
    std::vector<ChartPatch> Patches;       // row by row from the top left
};

// Registration targets' centres, one in each corner of the sheet outside the trim box.
struct ChartPoint {
    std::int32_t X = 0, Y = 0;
};
std::vector<ChartPoint> RegistrationCentres(const ChartLayout& layout);

// Where every patch, label and mark goes; checks every value and size first. Throws Error.
ChartLayout PlanChart(const ChartJob& job);

// The sheet of patches, written band by band through libbandsave.so's header like the export;
// returns the layout with each patch's predicted contrast. Progress as for ExportArtwork.
ChartLayout WriteChart(const ChartJob& job, const ProgressCallback& progress);

// The films for the sheet: over each patch the grating of its line width along `axis`, exactly as
// `latentra-cli decoder` writes it for the patch's size; the same labels and marks.
ChartLayout WriteChartDecoder(const ChartJob& job, FilmAxis axis, const ProgressCallback& progress);

// {"patches": [...]} as the chart's --layout file holds it.
std::string ChartLayoutJson(const ChartLayout& layout, const ChartJob& job);

// Writes ChartLayoutJson to `file`, replacing it only once complete.
void WriteChartLayout(const std::filesystem::path& file, const ChartLayout& layout, const ChartJob& job);

// "Latentra 10.1 · 2400 dpi · 2026-12-31"
std::string ChartTitle(const ChartJob& job);

// An A4 sheet at this resolution around a design's values: line widths 4 below and above, dot
// widths one below and above, shifts from one below to two above, each kept within its range.
// Pictures, mode, output and date are left to the caller.
ChartJob ChartAround(const std::string& dpiText, std::int32_t lineWidth, std::int32_t dotWidth, std::int32_t shift);

}  // namespace latentra
