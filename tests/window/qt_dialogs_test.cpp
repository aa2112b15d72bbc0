// The real Qt dialogs behind the window's dialog interface, answered while they are open.
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/dialogs.h"

namespace {

// Types a file name into the dialog's name field, as the user does before pressing OK.
void TypeName(QFileDialog* dialog, const QString& name) {
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(field != nullptr);
    field->setText(name);
}

// Runs `answer` on the next modal dialog once it is open (while exec() waits for the user).
template <typename Dialog>
void WhenOpen(std::function<void(Dialog*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

}  // namespace

class QtDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void pictureDialogOpensInTheSampleFolderWithAPreview_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("picture 1") << 1;
        QTest::newRow("picture 2") << 2;
    }

    void pictureDialogOpensInTheSampleFolderWithAPreview() {
        QFETCH(int, which);
        QTemporaryDir folder;
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int x = 0; x < 20; ++x) picture.setPixel(x, 5, qRgb(0, 0, 0));
        const QString path = folder.filePath("p.bmp");
        QVERIFY(picture.save(path, "BMP"));

        latentra::QtDialogs dialogs;
        QString seenName, seenDirectory;
        QStringList seenFilters;
        bool previewShown = false;
        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            seenName = dialog->objectName();
            seenDirectory = dialog->directory().absolutePath();
            seenFilters = dialog->nameFilters();
            TypeName(dialog, path);
            emit dialog->currentChanged(path);
            const auto* preview = dialog->findChild<QLabel*>("PicturePreview");
            previewShown = preview != nullptr && !preview->pixmap().isNull() &&
                           preview->pixmap().width() == 160 && preview->pixmap().height() == 80;
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        const std::optional<QString> chosen = dialogs.openPicture(which, folder.path());
        QCOMPARE(chosen.value_or(QString()), path);
        QCOMPARE(seenName, QString("OpenPictureDialog%1").arg(which));
        QCOMPARE(seenDirectory, QDir(folder.path()).absolutePath());
        QCOMPARE(seenFilters, (QStringList{"Pictures (*.bmp *.png *.tif *.tiff *.jpg *.jpeg *.svg)", "BMP (*.bmp)", "PNG (*.png)",
                                            "TIFF (*.tif *.tiff)", "JPEG (*.jpg *.jpeg)", "SVG (*.svg)"}));
        QVERIFY(previewShown);
    }

    void cancelledDialogsGiveNothing() {
        latentra::QtDialogs dialogs;
        WhenOpen<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(!dialogs.openPicture(1, QDir::tempPath()).has_value());
        WhenOpen<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(!dialogs.saveArtwork("a.tif", QDir::tempPath()).has_value());
    }

    void saveDialogProposesTheNameAndReplacesWithoutAsking() {
        QTemporaryDir folder;
        QFile existing(folder.filePath("old.tif"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        latentra::QtDialogs dialogs;
        QString proposed;
        QString seenDirectory;
        bool asksBeforeReplacing = true;
        QStringList filters;
        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            const auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            proposed = name != nullptr ? name->text() : QString();
            seenDirectory = dialog->directory().absolutePath();
            asksBeforeReplacing = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            filters = dialog->nameFilters();
            TypeName(dialog, folder.filePath("old.tif"));
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        QCOMPARE(dialogs.saveArtwork("160x110mm1200dpi-3-12-3-Z-3.tif", folder.path()).value_or(QString()),
                 folder.filePath("old.tif"));
        QCOMPARE(proposed, "160x110mm1200dpi-3-12-3-Z-3.tif");
        QCOMPARE(seenDirectory, QDir(folder.path()).absolutePath());
        QVERIFY(!asksBeforeReplacing);
        QCOMPARE(filters, QStringList{"TIFF (*.tif)"});

        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            TypeName(dialog, folder.filePath("typed"));
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        QCOMPARE(dialogs.saveArtwork("x.tif", folder.path()).value_or(QString()), folder.filePath("typed.tif"));
    }

    void errorBoxShowsTheMessageExactly() {
        latentra::QtDialogs dialogs;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenOpen<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            icon = box->icon();
            box->accept();
        });
        dialogs.showError("'abc' is not a valid floating point value");
        QCOMPARE(text, "'abc' is not a valid floating point value");
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

int RunQtDialogsTests(int argc, char* argv[]) {
    QtDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_dialogs_test.moc"
