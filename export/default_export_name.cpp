// The proposed name of an exported file, made of the design values that produced it.
#include "export/export_artwork.h"

#include "engine/nearest.h"
#include "engine/number_text.h"

namespace latentra {

std::string NameMillimetres(const std::string& centimetres, char separator) {
    return std::to_string(nearest(parseReal(centimetres, separator) * 10));
}

std::string DefaultExportName(const ExportNameFields& f) {
    return NameMillimetres(f.Width, f.DecimalSeparator) + "x" + NameMillimetres(f.Height, f.DecimalSeparator) +
           "mm" + f.Dpi + "dpi-" + f.DotWidth + "-" + f.LineWidth + "-" + f.ShiftRange + "-" + "Z" + "-" +
           f.Coverage + ".tif";
}

}  // namespace latentra
