// A picture view: shows a copy of a picture scaled to the largest size that fits, proportions
// kept, centred; pixels stay sharp so an enlarged dot shows its pixels.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace latentra {

// A grey picture of width x height one-byte pixels stored row by row from the top; a null image
// when the size is empty or cannot be allocated.
QImage GreyImage(int width, int height, const std::uint8_t* pixels);

class PictureView final : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    // Keeps its own copy; a null image shows nothing.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

    // Where the picture lands inside the view, in the view's pixels.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace latentra
