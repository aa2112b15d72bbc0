// The decoder preview: the artwork of a job rendered without writing a file, seen through a
// simulated decoder film, one grey value per cell.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/print_assessment.h"
#include "engine/reveal_sink.h"
#include "export/export_artwork.h"

namespace latentra {

struct RevealImage {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::uint8_t> Grey;  // Columns x Rows, row by row from the top; dark where ink shows
    double Contrast = 0;             // contrast of the hidden picture against a uniform reference
    std::int32_t Phase = 0;          // film phase in pixels that was used
};

struct DecoderPreview {
    RevealImage Picture1;                // film lines vertical: reveals picture 1
    std::optional<RevealImage> Picture2; // film lines horizontal: picture 2 of a dot-mode artwork
    // With print conditions: picture 1 as printed, through the film (contrast) and without it
    // (hiding), with the revealed view and the leak map.
    std::optional<Assessment> Printed;
    // And picture 2 of a dot-mode artwork as printed, through the film's horizontal lines: its
    // contrast alone (Hiding 0, no pictures), the print seen without the film being picture 1's.
    std::optional<Assessment> Printed2;
};

// The film phase of strongest contrast for the job's artwork: a first rendering, measured only
// on the rows of cells that choose the phase, so the view itself then needs one byte a cell
// rather than one per pixel offset.
std::int32_t FindFilmPhase(const ExportJob& job, JobPictures& pictures, const FilmSettings& film);
std::int32_t FindFilmPhase(const ExportJob& job, const JobSamples& samples, const FilmSettings& film);

// The name of the thread that assesses picture 2 as printed beside the rest of the preview's
// work (where there are two cores or more), so that top -H, a debugger or a test can tell it.
inline constexpr const char* kPreviewSideThreadName = "latentra-film2";

// Reads the job's pictures, renders the artwork in memory band by band (job.Output is ignored)
// and simulates the film with opaque lines of half the pitch at the phase of strongest contrast.
// Progress as for ExportArtwork.
// With `print`, the same rendering is assessed as printed under those conditions as well, through
// each film the artwork has.
DecoderPreview RenderDecoderPreview(const ExportJob& job, const ProgressCallback& progress,
                                    const PrintConditions* print = nullptr);

}  // namespace latentra
