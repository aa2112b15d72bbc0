// Feeds arbitrary bytes to the print assessment's TIFF reading as an artwork file: it must refuse
// them with its message or give finite figures and pictures of the file's cells. Pictures claiming
// more than 2^24 pixels are only opened, so that each input stays quick.
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/error.h"
#include "fuzz/fuzz_file.h"
#include "pictures/tiff_assess.h"
#include "pictures/tiff_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    TIFFSetErrorHandler(nullptr);  // nothing may reach the process-wide handlers
    TIFFSetWarningHandler(nullptr);
    const std::string& path = fuzz::InputPath(data, size);
    try {
        {
            const TiffInput input(path, "Cannot read ");
            if (std::uint64_t{input.width()} * input.height() > (std::uint64_t{1} << 24)) return 0;
        }
        for (const double spread : {0.0, 9.0}) {
            AssessmentSettings settings;
            settings.Film = {FilmAxis::X, 4, 2, std::nullopt};
            settings.Model.InkSpreadUm = spread;
            settings.Dpi = spread > 0 ? 4800 : 0;  // the file's own resolution, then one given
            settings.KeepPictures = true;
            const Assessment a = AssessTiff(path, settings).Figures;
            if (!std::isfinite(a.Contrast) || !std::isfinite(a.Hiding) || a.Hiding < 0) std::abort();
            if (a.View.size() != static_cast<std::size_t>(a.ViewColumns) * static_cast<std::size_t>(a.ViewRows)) std::abort();
            if (a.Leak.size() != static_cast<std::size_t>(a.LeakColumns) * static_cast<std::size_t>(a.LeakRows)) std::abort();
        }
    } catch (const Error&) {
    }
    return 0;
}
