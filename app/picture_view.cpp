/*
 * Turns raw grey bytes into an image and paints a stored picture; painting asks pictureRect afresh
 * each time, so the fit follows the view's current size.
 */
#include "app/picture_view.h"

#include <algorithm>

#include <QPainter>

namespace latentra {

QImage GreyImage(int width, int height, const std::uint8_t* pixels) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    const auto rowBytes = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        // Copied row by row because QImage pads each scan line to a multiple of four bytes, while
        // the source rows are packed.
        std::copy_n(pixels + static_cast<std::size_t>(y) * rowBytes, rowBytes, image.scanLine(y));
    }
    return image;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::setPicture(const QImage& picture) {
    picture_ = picture.copy();
    update();
}

QRect PictureView::pictureRect() const {
    if (picture_.isNull() || picture_.width() == 0 || picture_.height() == 0) return {};
    // A 100 x 50 picture in a 300 x 300 view becomes 300 x 150, placed at (0, 75).
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void PictureView::paintEvent(QPaintEvent*) {
    const QRect target = pictureRect();
    if (target.isEmpty()) return;
    QPainter painter(this);
    painter.drawImage(target.topLeft(),
                      picture_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace latentra
