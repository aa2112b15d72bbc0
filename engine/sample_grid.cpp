// Nearest-neighbour sampling of a picture onto the grid of cells, and shifts from samples.
#include "sample_grid.h"

#include <algorithm>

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

void GridRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    const auto columns = static_cast<std::size_t>(grid_.Columns);
    std::copy_n(grid_.Samples.data() + static_cast<std::size_t>(first) * columns,
                static_cast<std::size_t>(count) * columns, out);
}

PictureRows::PictureRows(Picture& picture, std::int32_t columns, std::int32_t rows)
    : picture_(picture), columns_(std::max(columns, 0)), rows_(std::max(rows, 0)) {
    if (columns_ == 0 || rows_ == 0) return;
    const std::int32_t width = picture.width();
    if (width <= 0 || picture.height() <= 0) throw Error("The picture has no pixels");
    xs_.resize(static_cast<std::size_t>(columns_));
    for (std::int32_t j = 0; j < columns_; ++j) xs_[static_cast<std::size_t>(j)] = SamplePosition(j, columns_, width);
}

void PictureRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    if (count <= 0 || columns_ == 0) return;
    const std::int32_t height = picture_.height();
    ys_.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        ys_[static_cast<std::size_t>(i)] = SamplePosition(first + i, rows_, height);
    picture_.readPixels(xs_, ys_, {out, static_cast<std::size_t>(count) * xs_.size()});
}

SampleGrid SamplePicture(Picture& picture, std::int32_t columns, std::int32_t rows) {
    SampleGrid grid;
    if (columns <= 0 || rows <= 0) return grid;
    PictureRows source(picture, columns, rows);
    grid.Columns = columns;
    grid.Rows = rows;
    grid.Samples.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    // One call with every row: a picture read from a file streams it once, top to bottom.
    source.read(0, rows, grid.Samples.data());
    return grid;
}

std::int32_t SampleToShift(std::uint8_t v, std::int32_t shiftRange) {
    const std::int32_t product = shiftRange * std::int32_t{v};
    return static_cast<std::int32_t>(nearest(static_cast<Real>(product) / 255));
}

}  // namespace latentra
