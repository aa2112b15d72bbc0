// Feeds arbitrary bytes to the reveal's TIFF reading as an artwork file: it must refuse them with
// its message or give a view of the file's cells. Pictures claiming more than 2^26 pixels are
// only opened, so that each input stays quick; their sizes are checked all the same.
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>

#include "engine/error.h"
#include "engine/reveal_sink.h"
#include "fuzz/fuzz_file.h"
#include "pictures/tiff_input.h"
#include "pictures/tiff_reveal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    TIFFSetErrorHandler(nullptr);  // nothing may reach the process-wide handlers
    TIFFSetWarningHandler(nullptr);
    const std::string& path = fuzz::InputPath(data, size);
    try {
        {
            const TiffInput input(path, "Cannot read ");
            if (std::uint64_t{input.width()} * input.height() > (std::uint64_t{1} << 26)) return 0;
        }
        const FilmSettings films[] = {{FilmAxis::X, 3, 1, std::nullopt}, {FilmAxis::Y, 8, 4, 5}};
        for (const FilmSettings& film : films) {
            const RevealView view = RevealTiff(path, film);
            if (view.Grey.size() != static_cast<std::size_t>(view.Columns) * static_cast<std::size_t>(view.Rows)) std::abort();
        }
    } catch (const Error&) {
    }
    return 0;
}
