// Pictures the window tests open as picture 1 and picture 2, saved as BMPs by the test.
#pragma once

#include <QImage>
#include <QString>

namespace latentra::test {

// A white disc on black; the path, or empty if it could not be saved.
inline QString MakeDisc(const QString& path) {
    QImage image(60, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            image.setPixel(x, y, (x - 30) * (x - 30) + (y - 30) * (y - 30) < 18 * 18 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image.save(path, "BMP") ? path : QString();
}

// A black square on white in its upper left quarter.
inline QString MakeSquare(const QString& path) {
    QImage image(60, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) image.setPixel(x, y, x < 30 && y < 30 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image.save(path, "BMP") ? path : QString();
}

}  // namespace latentra::test
