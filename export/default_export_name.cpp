// The proposed name of an exported file, made of the design values that produced it.
#include "export/export_artwork.h"

#include "engine/nearest.h"
#include "engine/number_text.h"

namespace latentra {

namespace {

// A size in centimetres as the millimetres of the name: 15.25 gives 152, 15.75 gives 158.
std::string millimetres(const std::string& centimetres, char separator) {
    return std::to_string(nearest(parseReal(centimetres, separator) * 10));
}

}  // namespace

std::string DefaultExportName(const ExportNameFields& f) {
    return millimetres(f.Width, f.DecimalSeparator) + "x" + millimetres(f.Height, f.DecimalSeparator) +
           "mm" + f.Dpi + "dpi-" + f.DotWidth + "-" + f.LineWidth + "-" + f.ShiftRange + "-" + "Z" + "-" +
           f.Coverage + ".tif";
}

}  // namespace latentra
