// The cell geometry: the print size in output pixels, cut into whole cells of Pitch pixels.
#include "cell_grid.h"

#include <limits>

#include "error.h"
#include "number_text.h"

namespace latentra {
namespace {

constexpr Real kCmPerInch = 2.54L;

// The grid's fields are 32-bit; a size that does not fit would wrap into a wrong grid.
std::int32_t toInt32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw ConversionError("Number out of range");
    return static_cast<std::int32_t>(value);
}

}  // namespace

GeometryResult GeometryCalculator(std::string_view lpiText, std::string_view widthText,
                                  std::string_view heightText, Real lineWidth,
                                  char decimalSeparator) {
    const Real lpi = parseReal(lpiText, decimalSeparator);
    const Real widthCm = parseReal(widthText, decimalSeparator);
    const Real heightCm = parseReal(heightText, decimalSeparator);
    // The lines per inch times the line width give back the resolution the user chose.
    GeometryResult result;
    result.pitch = lineWidth;
    result.width = widthCm / kCmPerInch * (lpi * lineWidth);
    result.height = heightCm / kCmPerInch * (lpi * lineWidth);
    return result;
}

CellGrid DeriveCellGrid(std::string_view lpiText, std::string_view widthText,
                        std::string_view heightText, Real lineWidth, char decimalSeparator) {
    const GeometryResult geometry =
        GeometryCalculator(lpiText, widthText, heightText, lineWidth, decimalSeparator);
    CellGrid grid;
    grid.Pitch = toInt32(nearest(geometry.pitch));
    grid.Columns = toInt32(nearest(divide(geometry.width, grid.Pitch)));
    grid.Rows = toInt32(nearest(divide(geometry.height, grid.Pitch)));
    grid.OutputWidth = toInt32(std::int64_t{grid.Columns} * grid.Pitch);
    grid.OutputHeight = toInt32(std::int64_t{grid.Rows} * grid.Pitch);
    grid.HalfPitch = toInt32(nearest(static_cast<Real>(grid.Pitch) / 2));
    grid.PreviewWidth = 300;
    grid.PreviewHeight = toInt32(nearest(divide(300, grid.Columns) * grid.Rows));
    return grid;
}

std::string FormatLpi(std::int64_t dpi, std::int32_t lineWidth, char decimalSeparator) {
    return formatGeneral(divide(static_cast<Real>(dpi), lineWidth) / 10000, decimalSeparator);
}

}  // namespace latentra
