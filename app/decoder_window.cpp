#include "app/decoder_window.h"

#include <algorithm>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "app/picture_view.h"

namespace latentra {

namespace {

constexpr int kViewSide = 420;

QImage RevealPicture(const RevealImage& reveal) {
    return GreyImage(reveal.Columns, reveal.Rows, reveal.Grey.data());
}

QString Figures(int which, const RevealImage& reveal, bool english) {
    const QString contrast = QString::number(reveal.Contrast, 'f', 3);
    if (english) {
        return QString("Picture %1: contrast %2, film phase %3 px").arg(which).arg(contrast).arg(reveal.Phase);
    }
    return QString("图%1：对比度 %2，解码片相位 %3 像素").arg(which).arg(contrast).arg(reveal.Phase);
}

void AddReveal(QGridLayout* grid, int column, int which, const RevealImage& reveal, bool english, QWidget* owner) {
    auto* view = new PictureView(owner);
    view->setObjectName(QString("Reveal%1").arg(which));
    view->setMinimumSize(kViewSide, kViewSide);
    QPalette grey = view->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    view->setPalette(grey);
    view->setAutoFillBackground(true);
    view->setPicture(RevealPicture(reveal));
    auto* figures = new QLabel(Figures(which, reveal, english), owner);
    figures->setObjectName(QString("Figures%1").arg(which));
    grid->addWidget(view, 0, column);
    grid->addWidget(figures, 1, column);
}

}  // namespace

QWidget* MakeDecoderWindow(const DecoderPreview& preview, const QString& title, bool english, QWidget* owner) {
    auto* window = new QWidget(owner, Qt::Window);
    window->setObjectName("DecoderPreview");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* grid = new QGridLayout(window);
    AddReveal(grid, 0, 1, preview.Picture1, english, window);
    if (preview.Picture2) AddReveal(grid, 1, 2, *preview.Picture2, english, window);
    return window;
}

}  // namespace latentra
