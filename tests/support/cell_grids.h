// Cell grids given directly by pitch and cell counts, for tests that need a grid of an exact
// shape rather than one derived from a print size.
#pragma once

#include <cstdint>

#include "engine/cell_grid.h"
#include "engine/nearest.h"

namespace latentra::test {

inline CellGrid GridOf(std::int32_t pitch, std::int32_t columns, std::int32_t rows) {
    CellGrid grid;
    grid.Pitch = pitch;
    grid.Columns = columns;
    grid.Rows = rows;
    grid.OutputWidth = columns * pitch;
    grid.OutputHeight = rows * pitch;
    grid.HalfPitch = static_cast<std::int32_t>(nearest(static_cast<Real>(pitch) / 2));
    grid.PreviewWidth = 300;
    if (columns > 0) grid.PreviewHeight = static_cast<std::int32_t>(nearest(static_cast<Real>(300) / columns * rows));
    return grid;
}

}  // namespace latentra::test
