// The cell geometry derived from the design inputs: the artwork is Columns x Rows square cells
// of Pitch pixels. All fields are 0 until the first derivation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nearest.h"

namespace latentra {

struct CellGrid {
    std::int32_t Pitch = 0;          // side of one cell in output pixels
    std::int32_t Columns = 0;        // cells across
    std::int32_t Rows = 0;           // cells down
    std::int32_t OutputWidth = 0;    // Columns x Pitch
    std::int32_t OutputHeight = 0;   // Rows x Pitch
    std::int32_t HalfPitch = 0;      // nearest(Pitch / 2); sets the bar height
    std::int32_t PreviewWidth = 0;   // always 300 once derived
    std::int32_t PreviewHeight = 0;  // nearest(300 / Columns x Rows)

    friend bool operator==(const CellGrid&, const CellGrid&) = default;
};

struct GeometryResult {
    Real pitch = 0;   // side of one cell, output pixels
    Real width = 0;   // artwork width in output pixels, before it is cut into whole cells
    Real height = 0;  // likewise for the height
};

// Turns the lines-per-inch text (as FormatLpi writes it), the width and height texts (cm, as
// typed) and the line width into the pitch and the artwork's size in pixels. Depends on its
// inputs alone. Texts that are not numbers throw ConversionError.
GeometryResult GeometryCalculator(std::string_view lpiText, std::string_view widthText,
                                  std::string_view heightText, Real lineWidth,
                                  char decimalSeparator);

// Calls the calculator and cuts its result into whole cells. A Pitch or Columns of 0 throws
// ConversionError "Division by zero".
CellGrid DeriveCellGrid(std::string_view lpiText, std::string_view widthText,
                        std::string_view heightText, Real lineWidth, char decimalSeparator);

// Lines per inch, (Dpi / LineWidth) / 10 000, in the general format with 15 significant
// digits: 1200 dpi and 12 give "100", 2400 and 7 give "342.857142857143".
std::string FormatLpi(std::int64_t dpi, std::int32_t lineWidth, char decimalSeparator);

}  // namespace latentra
