// Nearest-neighbour sampling of a picture onto the grid of cells, and shifts from samples.
#include "sample_grid.h"

#include "error.h"
#include "nearest.h"

namespace latentra {

std::int32_t SamplePosition(std::int32_t index, std::int32_t count, std::int32_t extent) {
    if (count <= 0 || extent <= 0) return 0;
    // The pixel under the centre of the cell's span [index, index + 1) x extent / count, which
    // lies inside that span for enlargement and reduction alike.
    const std::int64_t position =
        (2 * std::int64_t{index} + 1) * extent / (2 * std::int64_t{count});
    if (position < 0) return 0;
    if (position >= extent) return extent - 1;
    return static_cast<std::int32_t>(position);
}

SampleGrid SamplePicture(Picture& picture, std::int32_t columns, std::int32_t rows) {
    SampleGrid grid;
    if (columns <= 0 || rows <= 0) return grid;
    const std::int32_t width = picture.width();
    const std::int32_t height = picture.height();
    if (width <= 0 || height <= 0) throw Error("The picture has no pixels");
    std::vector<std::int32_t> xs(static_cast<std::size_t>(columns));
    std::vector<std::int32_t> ys(static_cast<std::size_t>(rows));
    for (std::int32_t j = 0; j < columns; ++j)
        xs[static_cast<std::size_t>(j)] = SamplePosition(j, columns, width);
    for (std::int32_t r = 0; r < rows; ++r)
        ys[static_cast<std::size_t>(r)] = SamplePosition(r, rows, height);
    grid.Columns = columns;
    grid.Rows = rows;
    grid.Samples.resize(xs.size() * ys.size());
    // One call with every row: a picture read from a file streams it once, top to bottom.
    picture.readPixels(xs, ys, grid.Samples);
    return grid;
}

std::int32_t SampleToShift(std::uint8_t v, std::int32_t shiftRange) {
    const std::int32_t product = shiftRange * std::int32_t{v};
    return static_cast<std::int32_t>(nearest(static_cast<Real>(product) / 255));
}

}  // namespace latentra
