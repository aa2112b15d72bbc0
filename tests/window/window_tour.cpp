// latentra-window-tour: drives the real window through what the documentation shows and saves a
// picture of each step, as the widgets draw themselves: the main window with both pictures, in
// Chinese and in English, and with a typed text; the decoder preview in line and in dot mode (with
// the assessment as printed); the window's menu with the calibration chart; the picture dialog
// with its preview pane, the text dialog and the save dialog with its output forms. Used by
// scripts/screenshot.
//   latentra-window-tour SAMPLE_FOLDER OUTPUT_FOLDER
#include <clocale>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "tests/window/fake_dialogs.h"

namespace {

QString output;
int failures = 0;

void Save(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(output).filePath(name);
    if (widget == nullptr || !widget->grab().save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Runs `step` on the next modal dialog once it shows, then closes it.
void WhenADialogOpens(const std::function<void(QDialog*)>& step) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
        dialog->reject();
    });
    timer->start();
}

// A window in a folder of its own, so no settings file lands anywhere that matters.
struct Tour {
    QTemporaryDir folder;
    latentra::FakeDialogs dialogs;
    std::unique_ptr<latentra::TForm1> window;

    latentra::TForm1& open() {
        window = std::make_unique<latentra::TForm1>(folder.path(), dialogs);
        window->show();
        QApplication::processEvents();
        return *window;
    }
};

void Load(Tour& tour, const QString& samples, const QString& picture1, const QString& picture2) {
    latentra::TForm1& w = *tour.window;
    w.Button1Click();
    if (!picture2.isEmpty()) {
        tour.dialogs.pictureAnswers.push_back(samples + "/" + picture2);
        w.BitBtn3Click();
    }
    tour.dialogs.pictureAnswers.push_back(samples + "/" + picture1);
    w.BitBtn2Click();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("latentra");
    if (argc != 3) {
        std::fprintf(stderr, "usage: latentra-window-tour SAMPLE_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const QString samples = QString::fromLocal8Bit(argv[1]);
    output = QString::fromLocal8Bit(argv[2]);

    {  // The main window with both pictures loaded, then in English.
        Tour tour;
        latentra::TForm1& w = tour.open();
        Load(tour, samples, "latentra_word.bmp", "logo.bmp");
        Save(&w, "screenshot.png");
        w.Chinese2Click();
        Save(&w, "screenshot-english.png");
        w.Chinese2Click();
    }
    {  // A typed text in place of picture 1, in English.
        Tour tour;
        latentra::TForm1& w = tour.open();
        w.Chinese2Click();
        w.Button1Click();
        tour.dialogs.textAnswers.push_back(QString::fromUtf8("VOID\n作废"));
        w.BitBtn9Click();
        tour.dialogs.pictureAnswers.push_back(samples + "/logo.bmp");
        w.BitBtn3Click();
        Save(&w, "screenshot-text.png");
        w.Chinese2Click();
    }
    {  // The window's menu with the calibration chart, opened over the window as a user sees it.
        Tour tour;
        latentra::TForm1& w = tour.open();
        QTimer::singleShot(100, [&w] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                ++failures;
                return;
            }
            QPixmap picture = w.grab();
            QPainter painter(&picture);
            painter.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - w.mapToGlobal(QPoint(0, 0)), menu->grab());
            painter.end();
            const QString path = QDir(output).filePath("chart-menu.png");
            if (picture.save(path)) {
                std::printf("%s\n", qPrintable(path));
            } else {
                ++failures;
            }
            menu->close();
        });
        const QPoint place(560, 600);
        QContextMenuEvent menuKey(QContextMenuEvent::Mouse, place, w.mapToGlobal(place));
        QApplication::sendEvent(&w, &menuKey);
    }
    for (const bool dots : {false, true}) {  // The decoder preview of each mode.
        Tour tour;
        latentra::TForm1& w = tour.open();
        Load(tour, samples, "latentra_word.bmp", dots ? "logo.bmp" : "");
        w.BitBtn6Click();
        auto* preview = w.findChild<QWidget*>("DecoderPreview");
        Save(preview, dots ? "decoder-preview-dots.png" : "decoder-preview-lines.png");
        if (dots) {
            w.Chinese2Click();
            Save(preview, "decoder-preview-dots-english.png");
        }
        for (const QString& error : tour.dialogs.errors) std::fprintf(stderr, "%s\n", qPrintable(error));
        failures += static_cast<int>(tour.dialogs.errors.size());
    }
    {  // The real picture dialog, a sample picture selected, and the save dialog.
        Tour tour;
        latentra::TForm1& w = tour.open();
        latentra::QtDialogs real(&w);
        real.setEnglish(false);  // as the window starts
        WhenADialogOpens([&](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (files != nullptr) {
                files->selectFile(samples + "/logo.bmp");
                emit files->currentChanged(samples + "/logo.bmp");
            }
            QApplication::processEvents();
            Save(dialog, "picture-dialog.png");
        });
        real.openPicture(1, samples);
        // The dialog for a typed text, in Chinese, with a text of two lines.
        WhenADialogOpens([&](QDialog* dialog) { Save(dialog, "text-dialog.png"); });
        real.typeText(1, QString::fromUtf8("VOID\n作废"), false);
        // The save dialog's output forms, Group 4 chosen, in English, as a window in English asks.
        real.setEnglish(true);
        WhenADialogOpens([&](QDialog* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) files->selectNameFilter(latentra::SaveNameFilters(true).value(1));
            Save(dialog, "save-dialog.png");
        });
        real.saveArtwork("160x110mm1200dpi-3-12-3-Z-3.tif", samples, true);
    }
    return failures == 0 ? 0 : 1;
}
