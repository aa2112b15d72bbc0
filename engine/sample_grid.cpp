// Nearest-neighbour sampling of a picture onto the grid of cells, and shifts from samples.
#include "sample_grid.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <span>
#include <utility>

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

namespace {

__extension__ typedef __int128 Wide;

// Cell `index` of `count` on an axis of `extent` pixels, the picture scaled by num / den cells
// per pixel and centred: the pixel under the cell's centre, or -1 beside the picture. With
// num / den = count / extent this is SamplePosition.
std::int32_t FitPosition(std::int32_t index, std::int32_t count, std::int32_t extent, std::int64_t num,
                         std::int64_t den) {
    const Wide numerator = (2 * Wide{index} + 1) * den - Wide{count} * den + Wide{extent} * num;
    if (numerator < 0) return -1;
    const Wide position = numerator / (2 * Wide{num});
    if (position >= extent) return -1;
    return static_cast<std::int32_t>(position);
}

}  // namespace

AxisMapping::AxisMapping(std::int32_t count, std::int32_t extent, std::int64_t num, std::int64_t den)
    : count_(std::max(count, 0)), extent_(std::max(extent, 0)), num_(num), den_(den), end_(count_) {
    if (count_ == 0 || extent_ == 0) {
        end_ = 0;
        return;
    }
    if (num_ == 0) return;  // stretched: every cell lies on the picture
    // The cells beside the picture are a run at each end (the positions ascend): found by
    // halving, so no axis is walked cell by cell.
    auto firstWhere = [this](auto&& test) {
        std::int32_t low = 0, high = count_;
        while (low < high) {
            const std::int32_t middle = low + (high - low) / 2;
            if (test(middle)) high = middle; else low = middle + 1;
        }
        return low;
    };
    const Wide twice = 2 * Wide{num_};
    auto numerator = [this](std::int32_t index) {
        return (2 * Wide{index} + 1) * den_ - Wide{count_} * den_ + Wide{extent_} * num_;
    };
    first_ = firstWhere([&](std::int32_t index) { return numerator(index) >= 0; });
    end_ = firstWhere([&](std::int32_t index) { return numerator(index) >= 0 && numerator(index) / twice >= extent_; });
    if (end_ < first_) end_ = first_;
}

std::int32_t AxisMapping::position(std::int32_t index) const {
    if (num_ == 0) return SamplePosition(index, count_, extent_);
    return FitPosition(index, count_, extent_, num_, den_);
}

std::int32_t AxisMapping::mostPixels(std::int32_t count) const {
    if (count <= 0 || end_ <= first_) return 0;
    // position(j) = floor((a + j x b) / d) (runs() below): count cells in a row span at most
    // floor((count - 1) x b / d) + 1 pixels past the first.
    const bool stretched = num_ == 0;
    const Wide b = stretched ? 2 * Wide{extent_} : 2 * Wide{den_};
    const Wide d = stretched ? 2 * Wide{count_} : 2 * Wide{num_};
    const Wide most = Wide{count - 1} * b / d + 2;
    return static_cast<std::int32_t>(std::min<Wide>({most, count, end_ - first_}));
}

void AxisMapping::runs(std::int32_t begin, std::int32_t end, std::vector<std::int32_t>& pixels,
                       std::vector<std::int32_t>& runs) const {
    pixels.clear();
    runs.clear();
    if (begin >= end) return;
    // position(j) = floor((a + j x b) / d): stretched, a = extent, b = 2 extent, d = 2 count;
    // scaled, as FitPosition's numerator. Every cell asked lies on the picture, so no clamp.
    const bool stretched = num_ == 0;
    const Wide a = stretched ? Wide{extent_} : Wide{den_} - Wide{count_} * den_ + Wide{extent_} * num_;
    const Wide b = stretched ? 2 * Wide{extent_} : 2 * Wide{den_};
    const Wide d = stretched ? 2 * Wide{count_} : 2 * Wide{num_};
    std::int32_t j = begin;
    while (j < end) {
        const Wide n = a + Wide{j} * b;
        const Wide p = n / d;
        // The first cell past j whose numerator reaches (p + 1) x d, the next pixel's.
        const Wide next = Wide{j} + ((p + 1) * d - n + b - 1) / b;
        const auto stop = static_cast<std::int32_t>(std::min<Wide>(next, end));
        pixels.push_back(static_cast<std::int32_t>(p));
        runs.push_back(stop - j);
        j = stop;
    }
}

CellAxes MapCellAxes(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height, PictureFit fit) {
    if (fit == PictureFit::Stretch) return {AxisMapping(columns, width, 0, 1), AxisMapping(rows, height, 0, 1)};
    // One scale for both axes, in cells per pixel: the smaller of the two stretches for Contain,
    // the larger for Cover. columns / width <= rows / height when columns x height <= rows x width.
    const bool widthDecides = (std::int64_t{columns} * height <= std::int64_t{rows} * width) == (fit == PictureFit::Contain);
    const std::int64_t num = widthDecides ? columns : rows;
    const std::int64_t den = widthDecides ? width : height;
    return {AxisMapping(columns, width, num, den), AxisMapping(rows, height, num, den)};
}

CellMapping MapCellsToPicture(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height,
                              PictureFit fit) {
    CellMapping map;
    if (columns <= 0 || rows <= 0 || width <= 0 || height <= 0) return map;
    const CellAxes axes = MapCellAxes(columns, rows, width, height, fit);
    map.Xs.resize(static_cast<std::size_t>(columns));
    map.Ys.resize(static_cast<std::size_t>(rows));
    for (std::int32_t j = 0; j < columns; ++j) map.Xs[static_cast<std::size_t>(j)] = axes.Across.position(j);
    for (std::int32_t r = 0; r < rows; ++r) map.Ys[static_cast<std::size_t>(r)] = axes.Down.position(r);
    return map;
}

std::int32_t SampleRows::readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                                      std::int32_t* rowOf) {
    read(first, count, out);
    for (std::int32_t k = 0; k < count; ++k) rowOf[k] = k;
    return std::max(count, 0);
}

void SampleRows::readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) {
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(columns()));
    read(row, 1, whole.data());
    std::copy_n(whole.data() + column, count, out);
}

void GridRows::readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) {
    std::copy_n(grid_.Samples.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(grid_.Columns) +
                    static_cast<std::size_t>(column),
                count, out);
}

PictureRows::PictureRows(Picture& picture, std::int32_t columns, std::int32_t rows, PictureFit fit)
    : picture_(picture), columns_(std::max(columns, 0)), rows_(std::max(rows, 0)) {
    if (columns_ == 0 || rows_ == 0) return;
    if (picture.width() <= 0 || picture.height() <= 0) throw Error("The picture has no pixels");
    axes_ = MapCellAxes(columns_, rows_, picture.width(), picture.height(), fit);
}

void PictureRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    if (count <= 0 || columns_ == 0) return;
    const auto columns = static_cast<std::size_t>(columns_);
    // The columns on the picture form one block; those beside it (Contain) stay white.
    const auto left = static_cast<std::size_t>(axes_.Across.first());
    if (xs_.empty())
        for (std::int32_t j = axes_.Across.first(); j < axes_.Across.end(); ++j) xs_.push_back(axes_.Across.position(j));
    // The rows of this call that lie on the picture, one block between white ones.
    const std::int32_t top = std::clamp(axes_.Down.first(), first, first + count);
    const std::int32_t bottom = std::clamp(axes_.Down.end(), top, first + count);
    const bool whole = xs_.size() == columns && top == first && bottom == first + count;
    if (!whole) std::fill_n(out, static_cast<std::size_t>(count) * columns, std::uint8_t{255});
    if (top == bottom || xs_.empty()) {
        // Rows past the picture's last, asked without it (bars without ink ask only for the
        // grid's last row): the picture is read to its end all the same.
        if (first + count >= axes_.Down.end()) finish();
        return;
    }
    ys_.clear();
    for (std::int32_t r = top; r < bottom; ++r) ys_.push_back(axes_.Down.position(r));
    const std::size_t cells = ys_.size() * xs_.size();
    if (whole) {
        picture_.readPixels(xs_, ys_, {out, cells});
    } else {
        block_.resize(cells);
        picture_.readPixels(xs_, ys_, block_);
        for (std::size_t r = 0; r < ys_.size(); ++r)
            std::copy_n(block_.data() + r * xs_.size(), xs_.size(),
                        out + (static_cast<std::size_t>(top - first) + r) * columns + left);
    }
    if (bottom == axes_.Down.end()) finish();
}

std::int32_t PictureRows::mostDistinct(std::int32_t count) const {
    if (count <= 0) return 0;
    if (columns_ == 0) return count;
    const std::int32_t white = (axes_.Down.first() > 0 ? 1 : 0) + (axes_.Down.end() < rows_ ? 1 : 0);
    return std::min(count, axes_.Down.mostPixels(count) + white);
}

std::int32_t PictureRows::readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                                       std::int32_t* rowOf) {
    if (count <= 0) return 0;
    if (columns_ == 0) return SampleRows::readDistinct(first, count, out, rowOf);
    const auto columns = static_cast<std::size_t>(columns_);
    const auto left = static_cast<std::size_t>(axes_.Across.first());
    if (xs_.empty())
        for (std::int32_t j = axes_.Across.first(); j < axes_.Across.end(); ++j) xs_.push_back(axes_.Across.position(j));
    const std::int32_t top = std::clamp(axes_.Down.first(), first, first + count);
    const std::int32_t bottom = std::clamp(axes_.Down.end(), top, first + count);
    // A row is written where its picture row (-1: white) differs from the row above it.
    keys_.clear();
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t r = first + k;
        const std::int32_t key = r >= top && r < bottom && !xs_.empty() ? axes_.Down.position(r) : -1;
        if (keys_.empty() || keys_.back() != key) keys_.push_back(key);
        rowOf[k] = static_cast<std::int32_t>(keys_.size()) - 1;
    }
    const std::size_t written = keys_.size();
    // The rows written on the picture follow one another, ascending.
    ys_.clear();
    std::size_t firstOn = written;
    for (std::size_t i = 0; i < written; ++i)
        if (keys_[i] >= 0) {
            if (ys_.empty()) firstOn = i;
            ys_.push_back(keys_[i]);
        }
    const bool whole = xs_.size() == columns && ys_.size() == written;
    if (!whole) std::fill_n(out, written * columns, std::uint8_t{255});
    if (ys_.empty()) {
        if (first + count >= axes_.Down.end()) finish();
        return static_cast<std::int32_t>(written);
    }
    // A picture narrower than the grid is asked for each of its columns once, and the runs of
    // cells that take the same column are filled from it.
    if (runBegin_ != axes_.Across.first()) {
        axes_.Across.runs(axes_.Across.first(), axes_.Across.end(), runXs_, runLengths_);
        runBegin_ = axes_.Across.first();
    }
    if (runXs_.size() < xs_.size()) {
        const std::size_t m = runXs_.size();
        block_.resize(ys_.size() * m);
        picture_.readPixels(runXs_, ys_, block_);
        for (std::size_t r = 0; r < ys_.size(); ++r) {
            std::uint8_t* cells = out + (firstOn + r) * columns + left;
            const std::uint8_t* pixels = block_.data() + r * m;
            for (std::size_t i = 0; i < m; ++i) cells = std::fill_n(cells, runLengths_[i], pixels[i]);
        }
    } else if (whole) {
        picture_.readPixels(xs_, ys_, {out, ys_.size() * xs_.size()});
    } else {
        block_.resize(ys_.size() * xs_.size());
        picture_.readPixels(xs_, ys_, block_);
        for (std::size_t r = 0; r < ys_.size(); ++r)
            std::copy_n(block_.data() + r * xs_.size(), xs_.size(), out + (firstOn + r) * columns + left);
    }
    if (bottom == axes_.Down.end()) finish();
    return static_cast<std::int32_t>(written);
}

void PictureRows::finish() {
    if (finished_ || axes_.Down.first() >= axes_.Down.end()) return;
    finished_ = true;
    picture_.finishReading();
}

void PictureRows::readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) {
    if (count <= 0) return;
    const std::int32_t begin = std::clamp(axes_.Across.first(), column, column + count);
    const std::int32_t end = std::clamp(axes_.Across.end(), begin, column + count);
    const std::int32_t y = axes_.Down.position(row);
    if (y < 0 || begin == end) {
        std::fill_n(out, count, std::uint8_t{255});
        // A row past the picture's last, in the part that reaches its last column.
        if (row >= axes_.Down.end() && column + count >= axes_.Across.end()) finish();
        return;
    }
    std::fill_n(out, begin - column, std::uint8_t{255});
    std::fill_n(out + (end - column), column + count - end, std::uint8_t{255});
    ys_.assign(1, y);
    // Every row of a column piece asks for the same columns: worked out once a piece, as runs of
    // cells on the same picture column, so that a picture narrower than the grid is asked for
    // each of its pixels once and the runs are filled from it.
    if (begin != partBegin_ || end != partEnd_) {
        axes_.Across.runs(begin, end, partXs_, partRuns_);
        partBegin_ = begin;
        partEnd_ = end;
    }
    std::uint8_t* cells = out + (begin - column);
    if (partXs_.size() == static_cast<std::size_t>(end - begin)) {
        picture_.readPixels(partXs_, ys_, {cells, partXs_.size()});
    } else {
        block_.resize(partXs_.size());
        picture_.readPixels(partXs_, ys_, block_);
        for (std::size_t i = 0; i < partXs_.size(); ++i) cells = std::fill_n(cells, partRuns_[i], block_[i]);
    }
    if (row == axes_.Down.end() - 1 && end == axes_.Across.end()) finish();
}

bool PictureRows::readPartRuns(std::int32_t row, std::int32_t column, std::int32_t count,
                               std::vector<SampleRun>& runs) {
    if (count <= 0) return true;
    const std::int32_t begin = std::clamp(axes_.Across.first(), column, column + count);
    const std::int32_t end = std::clamp(axes_.Across.end(), begin, column + count);
    const std::int32_t y = axes_.Down.position(row);
    const auto white = [&](std::int32_t length) {
        if (length > 0) runs.push_back({static_cast<std::uint32_t>(length), 255});
    };
    if (y < 0 || begin == end) {
        white(count);
        // A row past the picture's last, in the part that reaches its last column.
        if (row >= axes_.Down.end() && column + count >= axes_.Across.end()) finish();
        return true;
    }
    if (begin != partBegin_ || end != partEnd_) {
        axes_.Across.runs(begin, end, partXs_, partRuns_);
        partBegin_ = begin;
        partEnd_ = end;
    }
    // Runs pay where cells share picture columns; cell by cell otherwise.
    if (partXs_.size() * 4 > static_cast<std::size_t>(end - begin)) return false;
    const KeptPixels* known = nullptr;
    for (const KeptPixels& kept : kept_)
        if (kept.Y == y && kept.Xs == partXs_) known = &kept;
    if (known != nullptr) {
        block_ = known->Levels;
    } else {
        ys_.assign(1, y);
        block_.resize(partXs_.size());
        picture_.readPixels(partXs_, ys_, block_);
        if (partXs_.size() <= kMostKeptColumns) {
            KeptPixels& kept = kept_[nextKept_++ % kKeptRows];
            kept.Y = y;
            kept.Xs = partXs_;
            kept.Levels = block_;
        }
    }
    white(begin - column);
    for (std::size_t i = 0; i < partXs_.size(); ++i)
        runs.push_back({static_cast<std::uint32_t>(partRuns_[i]), block_[i]});
    white(column + count - end);
    if (row == axes_.Down.end() - 1 && end == axes_.Across.end()) finish();
    return true;
}

void ReadAheadRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    const auto columns = static_cast<std::size_t>(source_.columns());
    if (count <= 0 || columns == 0) return;
    const std::int32_t aheadEnd = aheadFirst_ + aheadRows_;
    if (first < aheadFirst_ || first + count > aheadEnd) {
        const auto chunk = static_cast<std::int32_t>(std::max<std::size_t>(1, kReadAheadBytes / columns));
        const std::int32_t rows = std::min(std::max(chunk, count), source_.rows() - first);
        // Rows already read are kept, so the source is never asked for a row twice.
        const std::int32_t kept = first >= aheadFirst_ && first < aheadEnd ? aheadEnd - first : 0;
        if (kept > 0)
            std::copy_n(ahead_.data() + static_cast<std::size_t>(first - aheadFirst_) * columns,
                        static_cast<std::size_t>(kept) * columns, ahead_.data());
        ahead_.resize(static_cast<std::size_t>(rows) * columns);
        source_.read(first + kept, rows - kept, ahead_.data() + static_cast<std::size_t>(kept) * columns);
        aheadFirst_ = first;
        aheadRows_ = rows;
    }
    std::copy_n(ahead_.data() + static_cast<std::size_t>(first - aheadFirst_) * columns,
                static_cast<std::size_t>(count) * columns, out);
}

BackgroundRows::BackgroundRows(SampleRows& source)
    : source_(source),
      chunkRows_(static_cast<std::int32_t>(std::max<std::size_t>(
          16, ReadAheadRows::kReadAheadBytes / std::max<std::size_t>(1, static_cast<std::size_t>(source.columns()))))) {}

BackgroundRows::~BackgroundRows() {
    // The thread may still be reading the source, which outlives this only by the caller's
    // promise: it finishes that chunk and is joined, and what it met is dropped.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    asked_for_.notify_one();
    thread_.join();
}

void BackgroundRows::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_for_.wait(lock, [this] { return stop_ || (pending_ && !ready_); });
        if (stop_) return;
        const std::int32_t first = chunkFirst(asked_);
        const std::int32_t end = chunkFirst(asked_ + 1);
        lock.unlock();
        std::exception_ptr error;
        try {
            source_.readDistinct(first, end - first, next_.data(), nextOf_.data());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        ready_ = true;
        read_.notify_one();
    }
}

std::int32_t BackgroundRows::chunkFirst(std::int64_t chunk) const {
    return static_cast<std::int32_t>(std::min<std::int64_t>(chunk * chunkRows_, source_.rows()));
}

void BackgroundRows::startNext() {
    const std::int32_t first = chunkFirst(current_ + 1);
    const std::int32_t end = chunkFirst(current_ + 2);
    if (first >= end) return;
    // The thread is idle (nothing pending), so next_ is the caller's to size.
    next_.resize(static_cast<std::size_t>(end - first) * static_cast<std::size_t>(source_.columns()));
    nextOf_.resize(static_cast<std::size_t>(end - first));
    {
        const std::lock_guard lock(mutex_);
        asked_ = current_ + 1;
        pending_ = true;
        ready_ = false;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (...) {
            const std::lock_guard lock(mutex_);
            pending_ = false;
            throw;
        }
    } else {
        asked_for_.notify_one();
    }
}

void BackgroundRows::collect() {
    std::unique_lock lock(mutex_);
    read_.wait(lock, [this] { return ready_; });
    pending_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

std::int32_t BackgroundRows::advanceTo(std::int32_t first) {
    const auto columns = static_cast<std::size_t>(source_.columns());
    if (current_ < 0 || first >= chunkFirst(current_ + 2)) {
        // The first call, or a row past the chunk being read ahead: the chunk that holds it is
        // read here (the chunks between are never read), and the next one starts at once.
        if (pending_) collect();  // the source is the caller's again
        current_ = first / chunkRows_;
        const std::int32_t top = chunkFirst(current_);
        const std::int32_t rows = chunkFirst(current_ + 1) - top;
        held_.resize(static_cast<std::size_t>(rows) * columns);
        heldOf_.resize(static_cast<std::size_t>(rows));
        source_.readDistinct(top, rows, held_.data(), heldOf_.data());
        startNext();
    }
    if (first < chunkFirst(current_)) throw std::invalid_argument("BackgroundRows: rows asked out of order");
    while (first >= chunkFirst(current_ + 1)) {
        if (!pending_) startNext();
        if (!pending_) throw std::invalid_argument("BackgroundRows: rows asked past the last");
        collect();
        held_.swap(next_);
        heldOf_.swap(nextOf_);
        ++current_;
        startNext();
    }
    return chunkFirst(current_ + 1) - first;
}

void BackgroundRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    const auto columns = static_cast<std::size_t>(source_.columns());
    if (count <= 0 || columns == 0) return;
    while (count > 0) {
        const std::int32_t rows = std::min(count, advanceTo(first));
        const std::int32_t top = chunkFirst(current_);
        for (std::int32_t r = 0; r < rows; ++r)
            std::copy_n(held_.data() + static_cast<std::size_t>(heldOf_[static_cast<std::size_t>(first - top + r)]) * columns,
                        columns, out + static_cast<std::size_t>(r) * columns);
        out += static_cast<std::size_t>(rows) * columns;
        first += rows;
        count -= rows;
    }
}

std::int32_t BackgroundRows::readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                                          std::int32_t* rowOf) {
    const auto columns = static_cast<std::size_t>(source_.columns());
    if (count <= 0) return 0;
    if (columns == 0) return SampleRows::readDistinct(first, count, out, rowOf);
    std::int32_t written = 0;
    while (count > 0) {
        const std::int32_t rows = std::min(count, advanceTo(first));
        const auto at = static_cast<std::size_t>(first - chunkFirst(current_));
        const std::int32_t low = heldOf_[at];
        const std::int32_t high = heldOf_[at + static_cast<std::size_t>(rows) - 1];
        std::copy_n(held_.data() + static_cast<std::size_t>(low) * columns,
                    static_cast<std::size_t>(high - low + 1) * columns, out + static_cast<std::size_t>(written) * columns);
        for (std::int32_t r = 0; r < rows; ++r) *rowOf++ = written + heldOf_[at + static_cast<std::size_t>(r)] - low;
        written += high - low + 1;
        first += rows;
        count -= rows;
    }
    return written;
}

SampleGrid SamplePicture(Picture& picture, std::int32_t columns, std::int32_t rows, PictureFit fit) {
    SampleGrid grid;
    if (columns <= 0 || rows <= 0) return grid;
    PictureRows source(picture, columns, rows, fit);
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

void LayOutRuns(const SampleRun* runs, std::size_t runCount, std::uint8_t* out) {
    for (std::size_t i = 0; i < runCount; ++i) out = std::fill_n(out, runs[i].Length, runs[i].Value);
}

bool SampleRows::readPartRuns(std::int32_t, std::int32_t, std::int32_t, std::vector<SampleRun>&) { return false; }

void PartRows::read(std::int32_t first, std::int32_t count, std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(count_);
    for (std::int32_t k = 0; k < count; ++k, out += width) {
        const std::int32_t row = first + k;
        if (row == lastRow_) {
            std::memcpy(out, last_.data(), width);
            continue;
        }
        // Only the first row is asked twice (once for the shifts' first entries): kept as the
        // source gives it, runs or cells.
        if (row == 0 && source_.readPartRuns(row, first_, count_, lastRuns_)) {
            lastAsRuns_ = true;
            LayOutRuns(lastRuns_.data(), lastRuns_.size(), out);
        } else {
            source_.readPart(row, first_, count_, out);
        }
        if (row == 0) {
            last_.assign(out, out + width);
            lastRow_ = row;
        }
    }
}

bool PartRows::readRuns(std::int32_t first, std::int32_t count, std::vector<SampleRun>& runs,
                        std::vector<std::uint32_t>& starts) {
    runs.clear();
    starts.clear();
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t row = first + k;
        starts.push_back(static_cast<std::uint32_t>(runs.size()));
        if (row == lastRow_) {
            if (!lastAsRuns_) return false;  // only row 0 can come first from here
            runs.insert(runs.end(), lastRuns_.begin(), lastRuns_.end());
            continue;
        }
        if (source_.readPartRuns(row, first_, count_, runs)) continue;
        if (k == 0) return false;
        // A source that gave runs for the rows above: this row's cells made runs.
        last_.resize(static_cast<std::size_t>(count_));
        source_.readPart(row, first_, count_, last_.data());
        lastRow_ = -1;
        for (std::size_t i = 0; i < last_.size();) {
            std::size_t j = i + 1;
            while (j < last_.size() && last_[j] == last_[i]) ++j;
            runs.push_back({static_cast<std::uint32_t>(j - i), last_[i]});
            i = j;
        }
    }
    starts.push_back(static_cast<std::uint32_t>(runs.size()));
    return true;
}

}  // namespace latentra
