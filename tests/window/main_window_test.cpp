// The real window, headless: start-up and close with the settings file, the field actions, the
// button chain, the pictures, the export through libbandsave.so compared with latentra-cli,
// and the caption swap.
#include <clocale>
#include <filesystem>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/decoder_window.h"
#include "app/main_window.h"
#include "app/picture_view.h"
#include "export/decoder_preview.h"
#include "tests/window/fake_dialogs.h"
#include "tests/window/waits.h"

using latentra::ExportMode;
using latentra::FakeDialogs;
using latentra::TForm1;

namespace {

// Both paths come from the build as string literals. The second is joined to the program name by
// literal concatenation, so its macro must expand to a quoted string and not to an expression.
const QString kSampleDir = QStringLiteral(LATENTRA_SAMPLE_DIR);
const QString kCli = QStringLiteral(LATENTRA_BIN_DIR "/latentra-cli");

// The default settings file's first line, character for character.
const QByteArray kDefaultFirstLine =
    " 1.60000000000000E+0001  1.10000000000000E+0001 3 12 3  1.20000000000000E+0003 0\r\n";

// A missing file and an empty one both come back as an empty array. Tests that depend on the
// difference check for the file itself or compare against known content.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Replaces the whole file and checks the number of bytes written. The helper returns void because
// QVERIFY and QCOMPARE leave a function with a plain return when they fail.
void WriteAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Types `text` into the field as a user would, replacing what it held.
// Types `text` into the field as a user would, over its selected old text.
void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    // keyClicks with an empty string sends no key at all and would leave the selected text in
    // place, so clearing the field needs a real Backspace on the selection.
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, text);
    }
}

// Works like Type, but sends the keys to the box itself, which passes them on to its line edit.
// The box therefore sees the key events too, as it does under a user's hands, and not just the
// change of text.
void TypeInCombo(QComboBox* combo, const QString& text) {
    combo->lineEdit()->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(combo, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(combo, text);
    }
}

// Counts pixels whose grey level is exactly 0, so a dark grey from smoothing does not count. The
// tests use it as the numerator of the coverage that the window must show.
int BlackPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) == 0 ? 1 : 0;
    return count;
}

// An image without pixels passes as white because neither loop runs. Where that matters, the
// callers also compare the size of the view's picture.
bool AllWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) != 255) return false;
    return true;
}

// A picture of w x h blocks, each block black where `pattern` has '#', saved as a 24-bit BMP.
QString MakeBlockPicture(const QString& path, const QStringList& pattern, int block) {
    // The first string gives the number of columns, so the pattern needs at least one row and the
    // others must be at least as long. With {"#.", ".#"} and a block of 3 the picture is 6 x 6
    // pixels, and pixel (4, 1) falls in block column 1 of row 0, which is white.
    const int rows = static_cast<int>(pattern.size());
    const int columns = static_cast<int>(pattern.front().size());
    QImage image(columns * block, rows * block, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, pattern[y / block][x / block] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // An empty path reports a failed save, which a caller can check before it queues the path as a
    // dialog answer.
    if (!image.save(path, "BMP")) return {};
    return path;
}

// Coverage as the window must show it for a tile of `black` pixels in a cell of `line` pixels.
QString Coverage(int black, int line) {
    // Dividing twice by the line width gives the share of a line x line cell. For 4 black pixels
    // in a 12-pixel cell that is 4 / 12 / 12 x 100 = 2.78, shown as 3. With the default rounding
    // mode nearbyintl sends exact halves to the even number.
    const long double share = static_cast<long double>(black) / line / line * 100;
    return QString::number(static_cast<long long>(std::nearbyintl(share)));
}

}  // namespace

// Drives a real TForm1 through its public controls and click methods, while FakeDialogs stands in
// for the user's answers. Qt Test runs init before and cleanup after each test row, so a row
// starts with an empty folder, empty answer queues and no window. Answers must be queued before
// the click that opens the dialog, because the fake replies at once and an empty queue means
// cancel.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the window goes before the dialogs it was given
    // by reference, and both go before the folder they use. cleanup follows the same order
    // explicitly.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<TForm1> window_;
    QString previousCurrent_;

    QString programDir() const { return folder_->path(); }
    QString settingsPath() const { return folder_->filePath("vemo10.ini"); }
    // The constructor reads the settings file, so a test that wants special settings writes them
    // first. A second call builds the new window before the old one is deleted, and references
    // from the first call are invalid afterwards.
    TForm1& open() {
        window_ = std::make_unique<TForm1>(programDir(), *dialogs_);
        return *window_;
    }
    // OK, then picture 1 (and picture 2) chosen through the dialogs.
    void loadPictures(TForm1& w, const QString& picture1, const QString& picture2 = {}) {
        // OK must succeed first because it enables the picture buttons. The fields therefore have
        // to hold valid values when this helper is called.
        w.Button1Click();
        QVERIFY(w.BitBtn2->isEnabled());
        // Picture 2 goes first, so the check at the end shows that choosing picture 1 is what
        // enables the export button. Each answer is queued just before its click because both
        // pictures draw from the same queue.
        if (!picture2.isEmpty()) {
            dialogs_->pictureAnswers.push_back(picture2);
            w.BitBtn3Click();
        }
        dialogs_->pictureAnswers.push_back(picture1);
        w.BitBtn2Click();
        QVERIFY(w.BitBtn5->isEnabled());
    }
    // The parameters follow the order of the command line's options and not that of the control
    // names: the dot width belongs in Edit5 and the line width in Edit4. The texts are set without
    // key events, so tests about typing use Type instead.
    void setFields(TForm1& w, const QString& width, const QString& height, const QString& dpi,
                   const QString& dotWidth, const QString& lineWidth, const QString& shift) {
        w.Edit1->setText(width);
        w.Edit2->setText(height);
        w.ComboBox1->setEditText(dpi);
        w.Edit5->setText(dotWidth);
        w.Edit4->setText(lineWidth);
        w.Edit6->setText(shift);
    }

private slots:
    void initTestCase() {
        // The tests spell their numbers with a decimal point, so the default locale must not come
        // from the machine they run on.
        QLocale::setDefault(QLocale::c());
        QVERIFY2(QFile::exists(kSampleDir + "/latentra_word.bmp"), "sample pictures are copied beside the programs");
    }

    void init() {
        // Repeated for each row because fieldsUseTheLocaleDecimalSeparator switches the default to
        // German, and that setting is global to the process.
        QLocale::setDefault(QLocale::c());
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        // The export marker is looked for in the current folder: each test has its own.
        previousCurrent_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder_->path()));
        dialogs_ = std::make_unique<FakeDialogs>();
    }

    void cleanup() {
        // The window is destroyed while its dialogs still exist. The current folder is then moved
        // out of the temporary one before that folder is deleted, so the process is not left
        // standing in a removed directory.
        window_.reset();
        dialogs_.reset();
        QDir::setCurrent(previousCurrent_);
        folder_.reset();
        // A wait cursor left behind by an export or a preview fails the test that caused it
        // instead of showing up in a later one.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // ---- start-up and layout

    void firstStartWithoutSettingsFile() {
        TForm1& w = open();
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(w.Edit1->text(), "16");
        QCOMPARE(w.Edit2->text(), "11");
        QCOMPARE(w.Edit5->text(), "3");
        QCOMPARE(w.Edit4->text(), "12");
        QCOMPARE(w.Edit6->text(), "3");
        QCOMPARE(w.ComboBox1->currentText(), "1200");
        QCOMPARE(w.ComboBox1->currentIndex(), 0);
        QCOMPARE(w.Edit3->text(), "100");
        QVERIFY(w.windowReady());
        QCOMPARE(w.exportMode(), ExportMode::LineMode);

        // The file exists at once, with the default values.
        const QByteArray content = ReadAll(settingsPath());
        // The first line is compared with a literal, which pins the number format itself. The
        // comparison with FormatSettings further down covers the rest, but would still hold if
        // writer and expectation changed together.
        QVERIFY(content.startsWith(kDefaultFirstLine));
        // Six line ends: the line of values and the five text lines that follow it.
        QCOMPARE(content.count("\r\n"), 6);
        QVERIFY(content.endsWith("\r\n"));
        QCOMPARE(content.toStdString(), latentra::FormatSettings(latentra::DefaultSettings()));

        // Image1 shows the 3 x 3 tile; the coverage agrees with its black pixels.
        const QImage tile = w.Image1->picture();
        // The tile is one dot wide and high, here 3 x 3 for a dot width of 3, while the coverage
        // relates its black pixels to the 12 x 12 cell.
        QCOMPARE(tile.size(), QSize(3, 3));
        QVERIFY(BlackPixels(tile) > 0);
        QCOMPARE(w.Label8->text(), Coverage(BlackPixels(tile), 12));
        QVERIFY(w.Image3->picture().isNull());
        QCOMPARE(w.windowTitle(), "Latentra 10.1      www.latentra.example");
        QCOMPARE(w.property("hint").toString(), "Latentra 10.1");
    }

    // Qt Test pairs this function with the test of the same name by its _data suffix and runs the
    // test once for each row. The rectangles are relative to a control's own parent, so those
    // inside GroupBox1 or a scroll box do not use window coordinates.
    void controlsStandWhereTheFormPutsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(16, 8, 969, 89);
        QTest::newRow("Label1") << "Label1" << QRect(16, 24, 89, 24);
        QTest::newRow("Edit1") << "Edit1" << QRect(120, 22, 60, 24);
        QTest::newRow("Label2") << "Label2" << QRect(16, 54, 89, 20);
        QTest::newRow("Edit2") << "Edit2" << QRect(120, 50, 60, 24);
        QTest::newRow("Label5") << "Label5" << QRect(200, 24, 148, 24);
        QTest::newRow("Edit5") << "Edit5" << QRect(360, 22, 40, 24);
        QTest::newRow("Label4") << "Label4" << QRect(200, 52, 148, 24);
        QTest::newRow("Edit4") << "Edit4" << QRect(360, 50, 40, 24);
        QTest::newRow("Label7") << "Label7" << QRect(440, 26, 73, 20);
        QTest::newRow("Edit6") << "Edit6" << QRect(536, 22, 40, 24);
        QTest::newRow("Label8") << "Label8" << QRect(544, 54, 27, 20);
        QTest::newRow("Label9") << "Label9" << QRect(576, 54, 14, 20);
        QTest::newRow("Label6") << "Label6" << QRect(600, 26, 108, 20);
        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(736, 22, 70, 24);
        QTest::newRow("Label3") << "Label3" << QRect(616, 54, 89, 20);
        QTest::newRow("Edit3") << "Edit3" << QRect(736, 50, 70, 24);
        QTest::newRow("Button1") << "Button1" << QRect(840, 24, 97, 49);
        QTest::newRow("BitBtn2") << "BitBtn2" << QRect(30, 116, 120, 50);
        QTest::newRow("BitBtn3") << "BitBtn3" << QRect(203, 116, 120, 50);
        QTest::newRow("BitBtn5") << "BitBtn5" << QRect(377, 116, 120, 50);
        QTest::newRow("BitBtn9") << "BitBtn9" << QRect(30, 170, 120, 24);
        QTest::newRow("BitBtn10") << "BitBtn10" << QRect(203, 170, 120, 24);
        QTest::newRow("Image2") << "Image2" << QRect(720, 116, 90, 50);
        QTest::newRow("ScrollBox1") << "ScrollBox1" << QRect(14, 200, 400, 350);
        QTest::newRow("ScrollBox2") << "ScrollBox2" << QRect(500, 200, 400, 350);
        QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(0, 663, 1024, 17);
    }

    void controlsStandWhereTheFormPutsThem() {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        TForm1& w = open();
        QCOMPARE(w.size(), QSize(1024, 680));
        // Controls are found by object name, so renaming one in the window breaks this lookup even
        // when the member keeps its name.
        auto* control = w.findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        QCOMPARE(control->geometry(), place);
    }

    void onlyTheProgressBarFollowsAResize() {
        TForm1& w = open();
        // The positions before the resize are the reference, since the table test already compares
        // them with fixed numbers.
        const QRect button = w.BitBtn5->geometry();
        const QRect view = w.ScrollBox2->geometry();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1200, 800);
        // The bar keeps its height of 17 at the bottom edge: 800 - 17 = 783. The resize reaches
        // the window through the event loop, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(w.ProgressBar1->geometry(), QRect(0, 783, 1200, 17), latentra::test::kWindowWait);
        QCOMPARE(w.BitBtn5->geometry(), button);
        QCOMPARE(w.ScrollBox2->geometry(), view);
    }

    void windowIsCentredWithoutMinimiseOrMaximise() {
        TForm1& w = open();
        const QRect area = w.screen()->availableGeometry();
        // The position is computed from the available area and not from the whole screen, so a
        // panel at the top or left shifts the expected place. The divisions are integer divisions,
        // which drop half a pixel when the spare room is odd.
        QCOMPARE(w.pos(), QPoint(area.x() + (area.width() - 1024) / 2, area.y() + (area.height() - 680) / 2));
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        // value(0) yields an invalid size when the icon offers none, so a missing icon fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(w.windowIcon().availableSizes().value(0), QSize(32, 32));
        QVERIFY(w.Edit3->isReadOnly());
        // No control shows a tooltip: the English texts are kept where nothing displays them.
        for (QWidget* child : w.findChildren<QWidget*>()) QVERIFY(child->toolTip().isEmpty());
    }

    void tabMovesThroughTheFieldsThenTheEnabledButtons() {
        TForm1& w = open();
        w.show();
        // Focus moves between the controls of an active window, so being shown is not enough
        // before the Tab keys are sent.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Starts at Edit1 and presses Tab on whatever control has the focus at that moment. The
        // list holds the start and one name for each step, so chain(8) gives nine names.
        const auto chain = [&w](int steps) {
            w.Edit1->setFocus();
            QStringList names{QApplication::focusWidget()->objectName()};
            for (int i = 0; i < steps; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                names << QApplication::focusWidget()->objectName();
            }
            return names;
        };
        // The picture and export buttons are still disabled and Tab skips them, so the eighth step
        // is back at Edit1. Edit3 is read-only but remains in the chain.
        QCOMPARE(chain(8), (QStringList{"Edit1", "Edit2", "Edit3", "Button1", "Edit4", "Edit5", "ComboBox1", "Edit6",
                                        "Edit1"}));
        loadPictures(w, kSampleDir + "/logo.bmp");
        // With picture 1 loaded, six more buttons take part: 8 fields and controls plus 6 buttons
        // make 14 steps until Edit1 comes round again.
        QCOMPARE(chain(14), (QStringList{"Edit1", "Edit2", "Edit3", "Button1", "Edit4", "Edit5", "ComboBox1", "Edit6",
                                         "BitBtn2", "BitBtn9", "BitBtn3", "BitBtn10", "BitBtn5", "BitBtn6", "Edit1"}));
    }

    // ---- settings at start and close

    void settingsFileFillsTheFields_data() {
        QTest::addColumn<QByteArray>("content");
        // This order is that of the values in the file's first line, where the dot width comes
        // before the line width. The test must collect the texts in the same order.
        QTest::addColumn<QStringList>("fields");  // Edit1, Edit2, Edit5, Edit4, Edit6, ComboBox1
        QTest::addColumn<int>("comboIndex");
        QTest::newRow("saved values")
            << QByteArray(" 1.55000000000000E+0001  2.00000000000000E+0000 5 7 2  2.40000000000000E+0003 0\r\n"
                          "w\r\nc\r\nt\r\ne\r\nm\r\n")
            << QStringList{"15.5", "2", "5", "7", "2", "2400"} << 2 - 1;
        // A resolution outside the list is shown as text while the index stays at 0, so the index
        // alone does not tell which resolution is in use.
        QTest::newRow("resolution not in the list")
            << QByteArray(" 1.60000000000000E+0001  1.10000000000000E+0001 3 12 3  2.00000000000000E+0003 0\r\n")
            << QStringList{"16", "11", "3", "12", "3", "2000"} << 0;
        QTest::newRow("empty file gives zeros") << QByteArray() << QStringList{"0", "0", "0", "0", "0", "0"} << 0;
    }

    void settingsFileFillsTheFields() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, fields);
        QFETCH(int, comboIndex);
        // The file has to be there before open(), because the fields are filled while the window
        // is constructed.
        WriteAll(settingsPath(), content);
        TForm1& w = open();
        const QStringList shown{w.Edit1->text(), w.Edit2->text(), w.Edit5->text(),
                                w.Edit4->text(), w.Edit6->text(), w.ComboBox1->currentText()};
        QCOMPARE(shown, fields);
        QCOMPARE(w.ComboBox1->currentIndex(), comboIndex);
        // A zero line width gives no lines per inch and no coverage: both show empty, unreported.
        QVERIFY(dialogs_->errors.isEmpty());
        // Both sides are compared as booleans: the two results are empty exactly in the rows whose
        // line width is 0, and filled in the others.
        QCOMPARE(w.Edit3->text().isEmpty(), fields[3] == "0");
        QCOMPARE(w.Label8->text().isEmpty(), fields[3] == "0");
    }

    void fieldsUseTheLocaleDecimalSeparator() {
        // The field must take and show a comma, while the file keeps its decimal point whatever
        // the locale. A file written under one locale can then be read under another.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        WriteAll(settingsPath(),
                 " 1.55000000000000E+0001  1.10000000000000E+0001 3 12 3  2.54000000000000E+0003 0\r\n");
        TForm1& w = open();
        QCOMPARE(w.Edit1->text(), "15,5");
        // 2540 / 12 = 211.666..., shown with 15 significant digits and the German comma.
        QCOMPARE(w.Edit3->text(), "211,666666666667");
        Type(w.Edit1, "15,123456");
        QVERIFY(w.close());
        // The typed 15,123456 is stored as 15.1235, written with a point and padded with zeros to
        // the fixed number of digits.
        QVERIFY(ReadAll(settingsPath()).startsWith(" 1.51235000000000E+0001 "));
    }

    void malformedSettingsFileIsReportedAndTheWindowStillWorks() {
        // The x in the first number makes the line unreadable. The other values equal the defaults
        // except for the last one, a language flag of 1, which shows whether anything from the
        // failed line was taken over.
        const QByteArray malformed =
            " 1.6000x000000000E+0001  1.10000000000000E+0001 3 12 3  1.20000000000000E+0003 1\r\n"
            "web\r\ncontact\r\nphone\r\nmail\r\nmessenger\r\n";
        WriteAll(settingsPath(), malformed);
        TForm1& w = open();
        QCOMPARE(dialogs_->errors, QStringList{"Invalid numeric input"});
        QCOMPARE(w.Edit1->text(), "16");
        QCOMPARE(w.Edit3->text(), "100");
        QVERIFY(w.windowReady());
        // The flag in the file is 1, so a 0 here means that the window fell back to the defaults
        // as a whole and did not keep the readable part.
        QCOMPARE(w.captionLanguage(), 0);
        w.Button1Click();
        QVERIFY(w.BitBtn2->isEnabled());
        // Working in the window does not lift the protection: after a successful OK the flag is
        // still set, and the close below leaves the file byte for byte as it was.
        QVERIFY(w.settingsKept());
        QVERIFY(w.close());
        // The file that did not read is not replaced by defaults: its contact lines stay.
        QCOMPARE(ReadAll(settingsPath()), malformed);
    }

    void aSettingsFileThatCannotBeWrittenIsReportedAndTheWindowCloses() {
        // A folder put in the file's place while the window is open cannot be replaced by them.
        TForm1& w = open();
        QCOMPARE(dialogs_->errors.size(), 0);
        // The file written at start-up is removed first, since a folder of the same name could not
        // be created beside it.
        QVERIFY(QFile::remove(settingsPath()));
        QVERIFY(QDir(programDir()).mkdir("vemo10.ini"));
        QVERIFY(w.windowReady());
        QCOMPARE(w.Edit3->text(), "100");
        // The fake has no answer queued for the failed save, so it replies CloseWithoutSaving and
        // the close is accepted. Its message is counted among the errors, which gives the single
        // entry below.
        QVERIFY(w.close());
        QCOMPARE(dialogs_->errors.size(), 1);
        // The folder in the file's place must survive, and no temporary file may stay next to it.
        // Hidden files are listed too, as such a file could have a name that starts with a dot.
        QVERIFY(QFileInfo(settingsPath()).isDir());
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(programDir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    void closeIsRefusedByABadFieldAndAcceptedOnceCorrected_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("message");
        QTest::newRow("width") << "Edit1" << "abc" << "'abc' is not a valid floating point value";
        QTest::newRow("height empty") << "Edit2" << "" << "'' is not a valid floating point value";
        QTest::newRow("shift") << "Edit6" << "2.5" << "'2.5' is not a valid integer value";
        QTest::newRow("resolution") << "ComboBox1" << "12x" << "'12x' is not a valid floating point value";
    }

    void closeIsRefusedByABadFieldAndAcceptedOnceCorrected() {
        QFETCH(QString, field);
        QFETCH(QString, bad);
        QFETCH(QString, message);
        TForm1& w = open();
        const QByteArray before = ReadAll(settingsPath());
        // One setter serves both kinds of field: the resolution is a combo box, and the others are
        // line edits, which are looked up only when no combo box has that name.
        const auto setText = [&](const QString& text) {
            if (auto* combo = w.findChild<QComboBox*>(field)) {
                combo->setEditText(text);
            } else {
                w.findChild<QLineEdit*>(field)->setText(text);
            }
        };
        setText(bad);
        // Setting a bad text may already report an error through the change event. Clearing the
        // list leaves only what the close itself reports.
        dialogs_->errors.clear();
        QVERIFY(!w.close());
        // The last message is the one under test. With an empty list the index is -1 and value()
        // gives an empty string, so a missing report fails the comparison instead of crashing.
        QCOMPARE(dialogs_->errors.value(dialogs_->errors.size() - 1), message);
        QCOMPARE(ReadAll(settingsPath()), before);

        // A plain 4 is valid for a floating point field as well as for a whole number field, so it
        // corrects the height and the shift alike. In the width row it is replaced by the 15.5
        // typed next.
        setText(field == "ComboBox1" ? "1200" : "4");
        Type(w.Edit1, "15.5");
        QVERIFY(w.close());
        QVERIFY(ReadAll(settingsPath()).startsWith(" 1.55000000000000E+0001 "));
    }

    void closeSavesTheFieldsAndTheLanguage() {
        {
            // The block keeps this reference away from the second half of the test, where open()
            // deletes the window it refers to.
            TForm1& w = open();
            Type(w.Edit1, "15.123456");
            TypeInCombo(w.ComboBox1, "2000");
            Type(w.Edit4, "7");
            w.Chinese2Click();
            QVERIFY(w.close());
        }
        // The line shows the rounding of the typed width, a resolution outside the list and the
        // changed language flag together: 15.123456 becomes 15.1235, and the last value turns from
        // 0 to 1.
        QVERIFY(ReadAll(settingsPath())
                    .startsWith(" 1.51235000000000E+0001  1.10000000000000E+0001 3 7 3  2.00000000000000E+0003 1\r\n"));
        TForm1& again = open();
        QCOMPARE(again.Edit1->text(), "15.1235");
        QCOMPARE(again.ComboBox1->currentText(), "2000");
        QCOMPARE(again.captionLanguage(), 1);
        QCOMPARE(again.windowTitle(), "Latentra 10.1");
        QCOMPARE(again.Label1->text(), "Width(cm)");
    }

    // ---- field actions

    void typingInAField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lpi");       // Edit3 afterwards
        // The expected lines per inch are resolution / line width, for example 1200 / 7 =
        // 171.428571428571. A tile side of 0 stands for the fields that must not redraw the tile
        // or touch the coverage.
        QTest::addColumn<int>("tileSide");      // 0: Image1 unchanged
        QTest::addColumn<int>("lineWidth");     // for the coverage shown
        QTest::newRow("line width 7") << "Edit4" << "7" << "171.428571428571" << 3 << 7;
        QTest::newRow("dot width 6") << "Edit5" << "6" << "100" << 6 << 12;
        QTest::newRow("dot width 1") << "Edit5" << "1" << "100" << 1 << 12;
        QTest::newRow("resolution 2540") << "ComboBox1" << "2540" << "211.666666666667" << 3 << 12;
        QTest::newRow("resolution 2400") << "ComboBox1" << "2400" << "200" << 3 << 12;
        QTest::newRow("typed resolution 2000") << "ComboBox1" << "2000" << "166.666666666667" << 3 << 12;
        QTest::newRow("width changes nothing") << "Edit1" << "20" << "100" << 0 << 12;
        QTest::newRow("height changes nothing") << "Edit2" << "5" << "100" << 0 << 12;
        QTest::newRow("shift changes nothing") << "Edit6" << "9" << "100" << 0 << 12;
    }

    void typingInAField() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, lpi);
        QFETCH(int, tileSide);
        QFETCH(int, lineWidth);
        TForm1& w = open();
        w.Button1Click();  // Image1 now shows the blank preview, so a redrawn tile shows
        const QImage before = w.Image1->picture();
        const QString coverageBefore = w.Label8->text();
        if (auto* combo = w.findChild<QComboBox*>(field)) {
            TypeInCombo(combo, text);
        } else {
            Type(w.findChild<QLineEdit*>(field), text);
        }
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(w.Edit3->text(), lpi);
        const QImage after = w.Image1->picture();
        if (tileSide == 0) {
            // Width, height and shift leave the blank preview made by OK. If one of them redrew
            // the tile, the image would shrink to 3 x 3 and differ.
            QCOMPARE(after, before);
            QCOMPARE(w.Label8->text(), coverageBefore);
        } else {
            // The tile is as wide as the dot and independent of the line width, which enters only
            // the coverage. That is why the row with line width 7 still expects a side of 3.
            QCOMPARE(after.size(), QSize(tileSide, tileSide));
            QCOMPARE(w.Label8->text(), Coverage(BlackPixels(after), lineWidth));
        }
    }

    void smallDotsFillTheirTile_data() {
        QTest::addColumn<QString>("dotWidth");
        QTest::addColumn<QString>("lineWidth");
        QTest::addColumn<QString>("coverage");
        // Dots this small fill their whole tile: 1 / 144 x 100 = 0.69 shows as 1, and 4 / 144 x
        // 100 = 2.78 as 3.
        QTest::newRow("1 in 12") << "1" << "12" << "1";
        QTest::newRow("2 in 12") << "2" << "12" << "3";
        // The dot may be wider than the line, and the coverage is not capped at 100: 4 black
        // pixels over a cell of 1 give 400.
        QTest::newRow("2 in 1") << "2" << "1" << "400";
    }

    void smallDotsFillTheirTile() {
        QFETCH(QString, dotWidth);
        QFETCH(QString, lineWidth);
        QFETCH(QString, coverage);
        TForm1& w = open();
        // The line width is typed first, so the coverage checked below comes from the change of
        // the dot width with the new line width already in place.
        Type(w.Edit4, lineWidth);
        Type(w.Edit5, dotWidth);
        QCOMPARE(w.Label8->text(), coverage);
        QCOMPARE(BlackPixels(w.Image1->picture()), dotWidth.toInt() * dotWidth.toInt());
    }

    void keyReleaseInTheResolutionBoxKeepsTheTile() {
        TForm1& w = open();
        Type(w.Edit5, "7");
        const QImage tile = w.Image1->picture();
        // The texts change without change events: only the key release recomputes, and it
        // keeps the tile and its black pixels although the dot width now differs.
        {
            // The blockers last until the end of the block, so both texts change without a signal
            // and the window still holds the tile for the dot width of 7.
            const QSignalBlocker quietCombo(w.ComboBox1);
            const QSignalBlocker quietDot(w.Edit5);
            w.ComboBox1->setEditText("2400");
            w.Edit5->setText("5");
        }
        // A text that no calculation can produce proves that the key release rewrote the field.
        // Shift is used because it changes nothing in the box itself.
        w.Edit3->setText("stale");
        QTest::keyClick(w.ComboBox1, Qt::Key_Shift);
        QCOMPARE(w.Edit3->text(), "200");
        QCOMPARE(w.Image1->picture(), tile);
        // The coverage is still that of the old tile, although Edit5 now says 5.
        QCOMPARE(w.Label8->text(), Coverage(BlackPixels(tile), 12));
    }

    void emptyAndNonNumericFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // An empty line width or dot width makes OK do nothing and stay silent, whereas an empty
        // resolution is reported as a bad number. The two cases must not be merged.
        QTest::addColumn<QString>("message");  // empty: nothing is reported
        QTest::addColumn<QString>("lpi");      // Edit3 after OK
        QTest::newRow("empty line width") << "Edit4" << "" << "" << "100";
        QTest::newRow("empty dot width") << "Edit5" << "" << "" << "100";
        QTest::newRow("empty resolution") << "ComboBox1" << "" << "'' is not a valid floating point value" << "100";
        QTest::newRow("letters in resolution") << "ComboBox1" << "abc" << "'abc' is not a valid floating point value"
                                               << "100";
        QTest::newRow("letters in line width") << "Edit4" << "1x" << "'1x' is not a valid integer value" << "100";
        QTest::newRow("fraction in dot width") << "Edit5" << "2.5" << "'2.5' is not a valid integer value" << "100";
        QTest::newRow("zero line width") << "Edit4" << "0" << "Division by zero" << "100";
        QTest::newRow("letters in width") << "Edit1" << "wide" << "'wide' is not a valid floating point value"
                                          << "100";
        QTest::newRow("letters in height") << "Edit2" << "1 1" << "'1 1' is not a valid floating point value"
                                           << "100";
    }

    void emptyAndNonNumericFields() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, lpi);
        TForm1& w = open();
        if (auto* combo = w.findChild<QComboBox*>(field)) {
            combo->setEditText(text);
        } else {
            w.findChild<QLineEdit*>(field)->setText(text);
        }
        // The change of text can report an error of its own, so the list is cleared and the check
        // below sees exactly what OK reports.
        dialogs_->errors.clear();
        w.Button1Click();
        if (message.isEmpty()) {
            QVERIFY(dialogs_->errors.isEmpty());
        } else {
            QCOMPARE(dialogs_->errors, QStringList{message});
        }
        QCOMPARE(w.Edit3->text(), lpi);
        QVERIFY(!w.BitBtn2->isEnabled());
        QVERIFY(!w.BitBtn3->isEnabled());
        // A grid equal to a default-constructed one shows that OK stopped before it stored
        // anything, so a refused OK leaves no half-set state behind.
        QCOMPARE(w.cellGrid(), latentra::CellGrid{});
        QVERIFY(w.Image3->picture().isNull());
        // The window stays usable: a good value and OK go through.
        if (auto* combo = w.findChild<QComboBox*>(field)) {
            combo->setEditText("1200");
        } else {
            // The line width goes back to 12. The 3 given to the other fields is valid both as a
            // whole number and as a floating point number.
            w.findChild<QLineEdit*>(field)->setText(field == "Edit4" ? "12" : "3");
        }
        w.Button1Click();
        QVERIFY(w.BitBtn2->isEnabled());
    }

    void okBlanksBothViewsToTheArtworksProportions_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QSize>("preview");
        // 16 x 11 cm at 1200 dpi: 630 x 433 cells of 12 pixels, 300 / 630 x 433 = 206.19.
        QTest::newRow("defaults") << "16" << "11" << QSize(300, 206);
        // 1.016 x 0.3048 cm: 480 x 144 pixels, 40 x 12 cells; 300 / 40 x 12 = 90.
        QTest::newRow("40 x 12 cells") << "1.016" << "0.3048" << QSize(300, 90);
        // 8 x 3 cells: 300 / 8 x 3 = 112.5 goes to the even 112.
        QTest::newRow("halfway to even") << "0.2032" << "0.0762" << QSize(300, 112);
    }

    void okBlanksBothViewsToTheArtworksProportions() {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QSize, preview);
        TForm1& w = open();
        w.Edit1->setText(width);
        w.Edit2->setText(height);
        w.Button1Click();
        QVERIFY(dialogs_->errors.isEmpty());
        // Both views must show the same blank preview, so OK also discards the tile that Image1
        // held since start-up.
        for (const latentra::PictureView* view : {w.Image1, w.Image3}) {
            QCOMPARE(view->picture().size(), preview);
            QVERIFY(AllWhite(view->picture()));
            // Scaled to fit its 396 x 346 view, proportions kept, centred on the grey.
            const QRect shown = view->pictureRect();
            // One side of the picture fills the view, which one depends on the proportions. The
            // centres may differ by one pixel because integer rectangles cannot be halved evenly.
            QVERIFY(shown.width() == view->width() || shown.height() == view->height());
            QVERIFY(qAbs(shown.center().x() - view->rect().center().x()) <= 1);
            QVERIFY(qAbs(shown.center().y() - view->rect().center().y()) <= 1);
        }
        QCOMPARE(w.ScrollBox1->palette().color(QPalette::Window), QColor(128, 128, 128));
    }

    // ---- the button chain and the pictures

    void buttonsBecomeEnabledInAChainThatOnlyMovesForward() {
        TForm1& w = open();
        QVERIFY(w.Button1->isEnabled());
        QVERIFY(!w.BitBtn2->isEnabled() && !w.BitBtn3->isEnabled() && !w.BitBtn5->isEnabled());
        w.Button1Click();
        QVERIFY(w.BitBtn2->isEnabled() && w.BitBtn3->isEnabled());
        QVERIFY(!w.BitBtn5->isEnabled());

        // No answer is queued, so the fake cancels. Neither the export button nor the remembered
        // path may change.
        w.BitBtn2Click();  // cancelled
        QVERIFY(!w.BitBtn5->isEnabled());
        QVERIFY(w.picture1Path().isEmpty());

        // Picture 2 alone switches the export to dots but does not make it possible: without
        // picture 1 there is nothing to export.
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn3Click();
        QCOMPARE(w.exportMode(), ExportMode::DotMode);
        QVERIFY(!w.BitBtn5->isEnabled());

        QVERIFY(!w.BitBtn6->isEnabled());
        dialogs_->pictureAnswers.push_back(kSampleDir + "/latentra_word.bmp");
        w.BitBtn2Click();
        QVERIFY(w.BitBtn5->isEnabled());
        QVERIFY(w.BitBtn6->isEnabled());

        // OK is pressed once with an empty line width, which does nothing, and once with a good
        // one, which blanks the views again. Buttons, paths and mode must survive both, so the
        // pictures need not be chosen a second time.
        Type(w.Edit4, "");
        w.Button1Click();
        Type(w.Edit4, "7");
        w.Button1Click();
        QVERIFY(w.BitBtn2->isEnabled() && w.BitBtn3->isEnabled() && w.BitBtn5->isEnabled());
        QVERIFY(AllWhite(w.Image1->picture()) && AllWhite(w.Image3->picture()));
        QCOMPARE(w.picture1Path(), kSampleDir + "/latentra_word.bmp");
        QCOMPARE(w.picture2Path(), kSampleDir + "/logo.bmp");
        QCOMPARE(w.exportMode(), ExportMode::DotMode);
        QVERIFY(dialogs_->errors.isEmpty());

        // Both dialogs open in the sample folder beside the program.
        QCOMPARE(dialogs_->pictureRequests.size(), std::size_t{3});
        QCOMPARE(dialogs_->pictureRequests[0].which, 1);
        QCOMPARE(dialogs_->pictureRequests[1].which, 2);
        for (const auto& request : dialogs_->pictureRequests) QCOMPARE(request.startDirectory, programDir() + "/sample");
    }

    void picturesAreStretchedOverTheGrid_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("picture 1") << 1;
        QTest::newRow("picture 2") << 2;
    }

    void picturesAreStretchedOverTheGrid() {
        QFETCH(int, which);
        TForm1& w = open();
        // 40 x 12 cells: a 300 x 90 preview. A 2 x 2 checkerboard of 3-pixel blocks, square,
        // covers the preview in four blocks of 150 x 45, whatever its own proportions.
        w.Edit1->setText("1.016");
        // 1.016 cm / 2.54 x 1200 = 480 pixels, which is 40 cells of 12, and 0.3048 cm gives 144
        // pixels or 12 cells. The preview is 300 wide and 300 / 40 x 12 = 90 high.
        w.Edit2->setText("0.3048");
        w.Button1Click();
        const QString picture = MakeBlockPicture(folder_->filePath("check.bmp"), {"#.", ".#"}, 3);
        QVERIFY(!picture.isEmpty());
        dialogs_->pictureAnswers.push_back(picture);
        if (which == 1) {
            w.BitBtn2Click();
        } else {
            w.BitBtn3Click();
        }
        QVERIFY(dialogs_->errors.isEmpty());
        const QImage shown = (which == 1 ? w.Image1 : w.Image3)->picture();
        const QImage other = (which == 1 ? w.Image3 : w.Image1)->picture();
        QCOMPARE(shown.size(), QSize(300, 90));
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 300; ++x) {
                // Black is where the left-right half and the top-bottom half agree: the top left
                // block and the bottom right one. Comparing exact greys also rules out smoothing
                // at the edges between blocks.
                const bool black = (x < 150) == (y < 45);
                QCOMPARE(qGray(shown.pixel(x, y)), black ? 0 : 255);
            }
        }
        // Loading one picture must leave the other view as OK blanked it.
        QVERIFY(AllWhite(other));
        QCOMPARE(which == 1 ? w.picture1Path() : w.picture2Path(), picture);
        QCOMPARE(w.exportMode(), which == 1 ? ExportMode::LineMode : ExportMode::DotMode);
        QCOMPARE(w.BitBtn5->isEnabled(), which == 1);
    }

    void changingAFieldReplacesPicture1ByTheTile() {
        TForm1& w = open();
        loadPictures(w, kSampleDir + "/latentra_word.bmp");
        QCOMPARE(w.Image1->picture().size(), QSize(300, 206));
        // Changing the resolution redraws the dot tile in the view that held picture 1. The choice
        // of the picture is not undone, so the export stays possible.
        TypeInCombo(w.ComboBox1, "2400");
        QCOMPARE(w.Image1->picture().size(), QSize(3, 3));
        QVERIFY(w.BitBtn5->isEnabled());
    }

    void aFileThatIsNotABmpIsReported_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("picture 1, text") << 1 << QByteArray("not a picture\n");
        QTest::newRow("picture 2, text") << 2 << QByteArray("not a picture\n");
        // The length is passed explicitly because the bytes contain zeros, at which a plain string
        // conversion would stop. The file begins like a BMP but ends inside its header.
        QTest::newRow("picture 1, cut BMP header") << 1 << QByteArray("BM\x36\x00\x00\x00", 6);
        QTest::newRow("picture 2, empty file") << 2 << QByteArray();
    }

    void aFileThatIsNotABmpIsReported() {
        QFETCH(int, which);
        QFETCH(QByteArray, content);
        TForm1& w = open();
        loadPictures(w, kSampleDir + "/latentra_word.bmp");
        // Views and preview are copied before the failure, so the comparisons below show that a
        // bad file changes none of them.
        const QImage view1 = w.Image1->picture();
        const QImage view3 = w.Image3->picture();
        const std::vector<std::uint8_t> preview = w.previewBitmap().Pixels;
        const QString bad = folder_->filePath("broken.bmp");
        WriteAll(bad, content);
        dialogs_->pictureAnswers.push_back(bad);
        if (which == 1) {
            w.BitBtn2Click();
        } else {
            w.BitBtn3Click();
        }
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY2(dialogs_->errors[0].startsWith("Cannot read picture " + bad + ": "), qPrintable(dialogs_->errors[0]));
        QCOMPARE(w.Image1->picture(), view1);
        QCOMPARE(w.Image3->picture(), view3);
        QVERIFY(w.previewBitmap().Pixels == preview);
        // The path of the unreadable file is remembered all the same, while view, preview and mode
        // stay as they were. The export below relies on this: it reads the remembered file and not
        // the picture on display.
        QCOMPARE(which == 1 ? w.picture1Path() : w.picture2Path(), bad);
        QVERIFY(w.BitBtn5->isEnabled());
        QCOMPARE(w.exportMode(), ExportMode::LineMode);

        // An export reads the remembered file again and fails the same way, leaving no file.
        if (which == 1) {
            const QString target = folder_->filePath("out.tif");
            dialogs_->saveAnswers.push_back(target);
            w.BitBtn5Click();
            QCOMPARE(dialogs_->errors.size(), 2);
            QVERIFY(dialogs_->errors[1].startsWith("Cannot read picture " + bad + ": "));
            QVERIFY(!QFile::exists(target));
            // The failed export must also bring the progress bar back to 0, not leave it where the
            // reading stopped.
            QCOMPARE(w.ProgressBar1->value(), 0);
        }
    }

    // ---- export

    void exportMatchesTheCommandLine_data() {
        QTest::addColumn<QStringList>("fields");  // width, height, dpi, dot width, line width, shift
        QTest::addColumn<QString>("picture1");
        QTest::addColumn<QString>("picture2");
        QTest::addColumn<QString>("name");        // proposed name without the coverage and ".tif"
        QTest::newRow("defaults, bars") << QStringList{"16", "11", "1200", "3", "12", "3"} << "latentra_word.bmp"
                                        << "" << "160x110mm1200dpi-3-12-3-Z-";
        QTest::newRow("defaults, dots") << QStringList{"16", "11", "1200", "3", "12", "3"} << "latentra_word.bmp"
                                        << "logo.bmp" << "160x110mm1200dpi-3-12-3-Z-";
        // Sizes in the proposed name are whole millimetres with halves going to the even number:
        // 4.25 cm is 42.5 mm and becomes 42, while 3.15 cm is 31.5 mm and becomes 32.
        QTest::newRow("2540 dpi, odd pitch, dots") << QStringList{"4.25", "3.15", "2540", "4", "7", "2"} << "shield.bmp"
                                                   << "logo.bmp" << "42x32mm2540dpi-4-7-2-Z-";
        QTest::newRow("wide bars") << QStringList{"5", "2", "4800", "9", "16", "6"} << "logo.bmp" << ""
                                   << "50x20mm4800dpi-9-16-6-Z-";
    }

    void exportMatchesTheCommandLine() {
        QFETCH(QStringList, fields);
        QFETCH(QString, picture1);
        QFETCH(QString, picture2);
        QFETCH(QString, name);
        QVERIFY2(QFile::exists(kCli), "latentra-cli is built beside the programs");
        TForm1& w = open();
        setFields(w, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        loadPictures(w, kSampleDir + "/" + picture1, picture2.isEmpty() ? QString() : kSampleDir + "/" + picture2);
        QCOMPARE(w.exportMode(), picture2.isEmpty() ? ExportMode::LineMode : ExportMode::DotMode);

        const QString ours = folder_->filePath("window.tif");
        // An existing file of the chosen name must be replaced by the export, not refused or
        // extended.
        WriteAll(ours, "an older file of that name");
        dialogs_->saveAnswers.push_back(ours);
        w.BitBtn5Click();
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join("; ")));
        // The name ends with the coverage that the window shows, so it is taken from the label and
        // not repeated in the table.
        QCOMPARE(dialogs_->proposedNames, QStringList{name + w.Label8->text() + ".tif"});
        QCOMPARE(dialogs_->beeps, 1);

        const QString theirs = folder_->filePath("cli.tif");
        // The command line gets the same texts as the fields, so both sides convert the same input
        // and any difference in parsing or rounding shows in the bytes.
        QStringList arguments{"export",        "--picture1",   kSampleDir + "/" + picture1,
                              "--width",       fields[0],      "--height",
                              fields[1],       "--dpi",        fields[2],
                              "--dot-width",   fields[3],      "--line-width",
                              fields[4],       "--shift",      fields[5],
                              "--output",      theirs};
        if (!picture2.isEmpty()) arguments << "--picture2" << kSampleDir + "/" + picture2;
        QProcess cli;
        cli.start(kCli, arguments);
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);

        QByteArray a = ReadAll(ours);
        QByteArray b = ReadAll(theirs);
        const latentra::CellGrid& g = w.cellGrid();
        // The file is 326 bytes of header and then one bit per pixel, with rows padded to whole
        // bytes. The + 7 rounds up: 120 pixels take 15 bytes and 121 take 16.
        QCOMPARE(a.size(), 326 + qsizetype{g.OutputHeight} * ((g.OutputWidth + 7) / 8));
        QCOMPARE(a.size(), b.size());
        // The header's DateTime (20 bytes at 294) tells when each file was written.
        QVERIFY(a.mid(294, 4) == b.mid(294, 4));  // same year
        // The 20 bytes are the 19 characters of the date and time with their closing zero. They
        // are overwritten in both files, so the comparison covers everything else in them.
        a.replace(294, 20, QByteArray(20, '\0'));
        b.replace(294, 20, QByteArray(20, '\0'));
        QVERIFY(a == b);
        const QByteArray strip = a.mid(326);  // ink and paper both
        // Two files of one solid colour would also be equal. The strip must not consist entirely
        // of 0xFF or entirely of 0 bytes, which shows that something was drawn.
        QVERIFY(strip.count('\xff') < strip.size() && strip.count('\0') < strip.size());
    }

    void progressRunsThroughItsPositionsForFourRowsOfCells() {
        TForm1& w = open();
        // 10 x 4 cells of 12 pixels at 1200 dpi: 120 x 48 pixels, 0.254 x 0.1016 cm.
        setFields(w, "0.254", "0.1016", "1200", "3", "12", "3");
        loadPictures(w, kSampleDir + "/logo.bmp");
        QVector<int> positions;
        QVector<bool> waiting;
        // The signal is handled while the export is still running, so the bar and the cursor are
        // examined at the moment of each step and not after the end.
        connect(&w, &TForm1::progressShown, this, [&](int position) {
            positions << position;
            QCOMPARE(w.ProgressBar1->value(), position);
            const QCursor* cursor = QApplication::overrideCursor();
            waiting << (cursor != nullptr && cursor->shape() == Qt::WaitCursor);
        });
        // The beep is recorded in the same list with a value that is no progress position, which
        // fixes its place between the 100 and the return to 0.
        dialogs_->onBeep = [&] { positions << -1; };  // the beep, in its place
        const QString target = folder_->filePath("four_rows.tif");
        dialogs_->saveAnswers.push_back(target);
        w.BitBtn5Click();
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(w.cellGrid().Rows, 4);
        // After 0 and 10 the four rows share the remaining 90: 10 + 22.5 = 32.5 goes to the even
        // 32, then 55, then 77.5 to the even 78, and finally 100.
        QCOMPARE(positions, (QVector<int>{0, 10, 32, 55, 78, 100, -1, 0}));
        QVERIFY(!waiting.contains(false));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // 120 pixels take 15 bytes a row, so 48 rows and the header make 326 + 720 = 1046 bytes.
        QCOMPARE(ReadAll(target).size(), 326 + 48 * 15);
    }

    void exportWritesTheFormOfTheChosenFileType_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");  // the file's first bytes
        // II marks little-endian TIFF, and the 8 that follows says the directory starts right
        // after the 8-byte header. The lengths of these arrays are given because the bytes include
        // zeros.
        QTest::newRow("TIFF") << 0 << "a.tif" << QByteArray("II*\0\x08\0\0\0", 8);
        // libtiff's Group 4 file puts its directory last.
        QTest::newRow("Group 4") << 1 << "a.tif" << QByteArray("II*\0", 4);
        QTest::newRow("PDF") << 2 << "a.pdf" << QByteArray("%PDF-1.4\n");
    }

    void exportWritesTheFormOfTheChosenFileType() {
        QFETCH(int, filter);
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        TForm1& w = open();
        setFields(w, "0.254", "0.1016", "1200", "3", "12", "3");
        loadPictures(w, kSampleDir + "/logo.bmp");
        const QString target = folder_->filePath(name);
        dialogs_->saveAnswers.push_back(target);
        dialogs_->saveFilters.push_back(filter);
        w.BitBtn5Click();
        QVERIFY(dialogs_->errors.isEmpty());
        // The language passed to the save dialog must be that of the captions, as the dialog words
        // its own texts by it.
        QCOMPARE(dialogs_->saveInEnglish.back(), w.captionLanguage() == 1);
        const QByteArray bytes = ReadAll(target);
        QCOMPARE(bytes.left(start.size()), start);
        if (filter == 0) QCOMPARE(bytes.size(), 326 + 48 * 15);
        // The same 120 x 48 artwork must come out smaller than the 1046 bytes of the plain form,
        // which tells the compressed form from a plain one with the same extension.
        if (filter == 1) QVERIFY(bytes.size() < 326 + 48 * 15);
    }

    void exportUsesTheFieldsOfThisMomentAndCancelChangesNothing() {
        TForm1& w = open();
        loadPictures(w, kSampleDir + "/logo.bmp");
        // A copy and not a reference, because the later exports change the grid inside the window.
        const latentra::CellGrid afterOk = w.cellGrid();
        Type(w.Edit1, "0.254");
        Type(w.Edit2, "0.1016");
        // The dialog opens with a name made from the current fields, yet cancelling it must leave
        // the grid of the last OK. The name rounds 2.54 mm to 3 and 1.016 mm to 1.
        w.BitBtn5Click();  // cancelled
        QCOMPARE(w.cellGrid(), afterOk);
        QCOMPARE(dialogs_->proposedNames.size(), 1);
        QVERIFY(dialogs_->proposedNames[0].startsWith("3x1mm1200dpi-3-12-3-Z-"));

        dialogs_->saveAnswers.push_back(folder_->filePath("typed_without_extension"));
        w.BitBtn5Click();
        // The confirmed export derives the grid again without another OK: 0.254 cm at 1200 dpi is
        // 120 pixels or 10 cells, and 0.1016 cm is 48 pixels or 4 cells.
        QCOMPARE(w.cellGrid().Columns, 10);
        QCOMPARE(w.cellGrid().Rows, 4);
        QVERIFY(QFile::exists(folder_->filePath("typed_without_extension")));  // the fake adds nothing
    }

    void exportErrorsAreReportedAndLeaveNoFile_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("shift") << "Edit6" << "x" << "'x' is not a valid integer value";
        QTest::newRow("shift out of range") << "Edit6" << "300" << "The shift range must lie between 0 and 255 pixels";
        QTest::newRow("dot width") << "Edit5" << "0" << "The dot width must be at least 1 pixel";
        // 4097 is the first value above the limit named in the message, so this row guards the
        // boundary itself.
        QTest::newRow("dot width beyond the tile") << "Edit5" << "4097"
                                                   << "The dot width is too large: at most 4096 pixels";
        QTest::newRow("width") << "Edit1" << "" << "'' is not a valid floating point value";
    }

    void exportErrorsAreReportedAndLeaveNoFile() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        TForm1& w = open();
        loadPictures(w, kSampleDir + "/logo.bmp");
        w.findChild<QLineEdit*>(field)->setText(text);
        dialogs_->errors.clear();
        const QString target = folder_->filePath("failed.tif");
        // The answer is queued although a row may fail before the dialog opens. If the dialog does
        // open, the export then fails for the bad field and not because it was cancelled.
        dialogs_->saveAnswers.push_back(target);
        w.BitBtn5Click();
        QCOMPARE(dialogs_->errors.value(dialogs_->errors.size() - 1), message);
        QVERIFY(!QFile::exists(target));
        // The beep belongs to a finished export. After a failure there is none, and the button
        // stays enabled so that the user can correct the field and try again.
        QCOMPARE(dialogs_->beeps, 0);
        QCOMPARE(w.ProgressBar1->value(), 0);
        QVERIFY(w.BitBtn5->isEnabled());
    }

    void namesThatAreNoUtf8ReachTheFilesChosen() {
        // Qt shows "caf\xe9.bmp" as "caf\uFFFD.bmp"; the window must still open that file and
        // replace the artwork chosen, not make a file of the shown name.
        const std::filesystem::path here(QFile::encodeName(folder_->path()).toStdString());
        // QTemporaryDir cannot name these files to remove them: they go here, pass or fail.
        struct RemoveOddNames {
            // The folder is kept as a filesystem path because a QString cannot hold these names.
            // The destructor also runs when a failed check returns early from the test.
            std::filesystem::path folder;
            ~RemoveOddNames() {
                for (const char* name : {"caf\xe9.bmp", "one\xe9.tif", "one\xff.tif"}) {
                    // With an error code the removal does not throw when a name was not created,
                    // which matters because an exception must not leave a destructor.
                    std::error_code ignored;
                    std::filesystem::remove(folder / name, ignored);
                }
            }
        } const removeOddNames{here};
        std::filesystem::copy_file(QFile::encodeName(kSampleDir + "/logo.bmp").toStdString(), here / "caf\xe9.bmp");
        // WriteAll takes a QString and could not write to the odd name directly. The content is
        // therefore written under a plain name, which is then changed through the filesystem
        // library.
        WriteAll(QString::fromStdString((here / "old").string()), "the old artwork");
        std::filesystem::rename(here / "old", here / "one\xe9.tif");
        // Gives the name as the dialogs would deliver it: the raw bytes decoded by Qt, with the
        // invalid byte replaced. The original bytes cannot be recovered from this text alone.
        const auto shown = [&](const char* name) { return QFile::decodeName(QByteArray((here / name).c_str())); };
        // Checks the premise of the test. If the system's encoding could decode the byte, the name
        // would come back unchanged and the checks below would prove nothing.
        QVERIFY(shown("caf\xe9.bmp").contains(QChar(0xFFFD)));

        TForm1& w = open();
        setFields(w, "0.254", "0.1016", "1200", "3", "12", "3");
        loadPictures(w, shown("caf\xe9.bmp"));
        QCOMPARE(dialogs_->errors, QStringList{});
        dialogs_->saveAnswers.push_back(shown("one\xe9.tif"));
        w.BitBtn5Click();
        QCOMPARE(dialogs_->errors, QStringList{});
        // The file with the odd name now has the size of a plain export, so it was the one
        // replaced. The name checked next holds the UTF-8 bytes of the replacement character, that
        // is, the name as shown.
        QCOMPARE(std::filesystem::file_size(here / "one\xe9.tif"), 326u + 48u * 15u);
        QVERIFY(!std::filesystem::exists(here / "one\xef\xbf\xbd.tif"));

        // Two files shown alike: which one was chosen cannot be told, so neither is touched.
        std::filesystem::copy_file(here / "one\xe9.tif", here / "one\xff.tif");
        // The export would write the same picture and the same size again, so the time of the last
        // change is what tells an untouched file.
        const auto before = std::filesystem::last_write_time(here / "one\xe9.tif");
        dialogs_->saveAnswers.push_back(shown("one\xff.tif"));
        w.BitBtn5Click();
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].startsWith("Several files are shown as "));
        QCOMPARE(std::filesystem::last_write_time(here / "one\xe9.tif"), before);
        QVERIFY(!std::filesystem::exists(here / "one\xef\xbf\xbd.tif"));
    }

    void exportMarkerFileMeansNothingHappens() {
        TForm1& w = open();
        loadPictures(w, kSampleDir + "/logo.bmp");
        // The marker is looked for in the current folder, which init set to this test's own. An
        // empty file is enough, as its presence is what counts.
        WriteAll(QDir::current().filePath(QString::fromUtf8(latentra::kExportMarkerFile)), "");
        // With the marker present the fields are not even read: this text would otherwise be
        // reported as a bad number.
        w.Edit1->setText("not even a number");
        const latentra::CellGrid grid = w.cellGrid();
        QSignalSpy progress(&w, &TForm1::progressShown);
        // A queued answer makes the test stricter. If a dialog opened by mistake, a file would
        // really be written and the last check would find it.
        dialogs_->saveAnswers.push_back(folder_->filePath("never.tif"));
        w.BitBtn5Click();
        QVERIFY(dialogs_->proposedNames.isEmpty());
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(progress.count(), 0);
        QCOMPARE(w.cellGrid(), grid);
        QVERIFY(!QFile::exists(folder_->filePath("never.tif")));
    }

    void decoderPreviewShowsWhatTheFilmReveals_data() {
        QTest::addColumn<bool>("dots");
        QTest::newRow("bars") << false;
        QTest::newRow("dots") << true;
    }

    void decoderPreviewShowsWhatTheFilmReveals() {
        QFETCH(bool, dots);
        TForm1& w = open();
        setFields(w, "1.016", "0.3048", "1200", "3", "12", "3");  // 40 x 12 cells
        const QString checker = MakeBlockPicture(folder_->filePath("check.bmp"), {"#.", ".#"}, 3);
        const QString bars = MakeBlockPicture(folder_->filePath("bars.bmp"), {"#.#."}, 3);
        loadPictures(w, checker, dots ? bars : QString());
        QSignalSpy progress(&w, &TForm1::progressShown);
        w.BitBtn6Click();
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join("; ")));
        // One report for each of the 12 rows of cells, and three more, as in the export with 4
        // rows, where the positions 0, 10 and the closing 0 surround the rows.
        QCOMPARE(progress.count(), 12 + 3);
        QCOMPARE(w.ProgressBar1->value(), 0);
        QCOMPARE(dialogs_->beeps, 0);

        // The same job built by hand, as the command line does.
        latentra::ExportJob job;
        // The grid gets the 100 lines per inch that follow from 1200 dpi and 12 pixels, and the
        // same texts as the fields. Here the decimal separator is passed explicitly instead of
        // coming from the locale.
        job.Grid = latentra::DeriveCellGrid("100", "1.016", "0.3048", 12, '.');
        job.DotWidth = 3;
        // The field's 1200 becomes 12000000 in the job, a factor of 10000, which lets a whole
        // number hold resolutions with decimals.
        job.Dpi = 12000000;
        job.ShiftRange = 3;
        job.Mode = dots ? ExportMode::DotMode : ExportMode::LineMode;
        job.Picture1 = checker.toStdString();
        if (dots) job.Picture2 = bars.toStdString();
        const latentra::DecoderPreview expected = latentra::RenderDecoderPreview(job, {});

        auto* shown = w.findChild<QWidget*>("DecoderPreview");
        QVERIFY(shown != nullptr);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->windowTitle(), "解码预览");
        const auto check = [&](const char* view, const char* figures, const latentra::RevealImage& reveal) {
            auto* picture = shown->findChild<latentra::PictureView*>(view);
            QVERIFY(picture != nullptr);
            const QImage image = picture->picture();
            // The preview has one pixel for each cell, 40 x 12, not one for each printed pixel.
            QCOMPARE(image.size(), QSize(40, 12));
            // Dot-mode views stretch their levels for display; line-mode views show the greys as they are.
            const double stretch = dots ? latentra::DisplayStretch(reveal) : 1;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 40; ++x)
                    QCOMPARE(qGray(image.pixel(x, y)), int{latentra::StretchedGrey(reveal.Grey[y * 40 + x], stretch)});
            auto* label = shown->findChild<QLabel*>(figures);
            QVERIFY(label != nullptr);
            QVERIFY2(label->text().contains(QString::number(reveal.Contrast, 'f', 3)), qPrintable(label->text()));
        };
        check("Reveal1", "Figures1", expected.Picture1);
        // A second reveal exists exactly when there is a second picture, and the window must then
        // have a second view. With bars the view is missing altogether, not just empty.
        QCOMPARE(expected.Picture2.has_value(), dots);
        if (dots) {
            check("Reveal2", "Figures2", *expected.Picture2);
        } else {
            QVERIFY(shown->findChild<QWidget*>("Reveal2") == nullptr);
        }

        // A second run replaces the first window.
        w.BitBtn6Click();
        // Waits because the first preview may leave the window's children only when the event loop
        // runs, so two can be found for a moment.
        QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<QWidget*>("DecoderPreview").size(), 1, latentra::test::kWindowWait);
    }

    // ---- captions, shortcuts and the link

    void ctrlAltCTwiceRestoresEveryText() {
        TForm1& w = open();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Gathers captions and their hints from whatever labels, buttons and actions the window
        // has, so a control added later takes part in the comparison without a change here.
        const auto texts = [&w] {
            QStringList all{w.windowTitle(), w.property("hint").toString()};
            for (QLabel* l : w.findChildren<QLabel*>()) all << l->text() << l->property("hint").toString();
            for (QPushButton* b : w.findChildren<QPushButton*>()) all << b->text() << b->property("hint").toString();
            for (QAction* a : w.findChildren<QAction*>()) all << a->text();
            all << w.GroupBox1->title();
            return all;
        };
        const QStringList chinese = texts();

        // The shortcut is sent to a text field, here Edit6 and later Edit1, to show that a field
        // with the focus does not swallow it.
        QTest::keyClick(w.Edit6, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.captionLanguage(), 1);
        QCOMPARE(w.windowTitle(), "Latentra 10.1");
        const QStringList english{w.Label1->text(), w.Label2->text(), w.Label3->text(), w.Label4->text(),
                                  w.Label5->text(), w.Label6->text(), w.Label7->text(), w.Button1->text(),
                                  w.BitBtn2->text(), w.BitBtn3->text(), w.BitBtn5->text()};
        QCOMPARE(english, (QStringList{"Width(cm)", "Height", "LPI:", "LineWPixels", "DotW(Pixels)", "Output DPI:",
                                       "Offset:", "O&K", "Pattern &1", "Pattern &2", "&Export"}));
        // The coverage is a number and must not be touched by the swap. If the label's text was
        // not in the earlier list, indexOf gives -1, value() gives an empty string and the check
        // fails.
        QCOMPARE(w.Label8->text(), chinese.value(chinese.indexOf(w.Label8->text())));
        QCOMPARE(w.Label9->text(), "%");
        // Caption and hint trade places, so the Chinese text now sits in the hint. The second swap
        // can restore it from there.
        QCOMPARE(w.Label1->property("hint").toString(), "宽(cm) ");
        QCOMPARE(w.BitBtn6->text(), "&Decoder preview");
        QCOMPARE(w.Chinese2->text(), "Chinese");

        // The access keys work in English too.
        QTest::keyClick(&w, Qt::Key_K, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(w.BitBtn2->isEnabled(), latentra::test::kWindowWait);

        QTest::keyClick(w.Edit1, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.captionLanguage(), 0);
        // OK was pressed between the two swaps, so this also shows that OK leaves the texts alone.
        // The fixed strings below guard against a list that was already wrong at the start.
        QCOMPARE(texts(), chinese);
        QCOMPARE(w.Button1->text(), "确定(&K)");
        QCOMPARE(w.BitBtn2->text(), "图 (&1)");
        QCOMPARE(w.BitBtn3->text(), "图(&2)可选");
        QCOMPARE(w.BitBtn5->text(), "输出(&E)");
        QCOMPARE(w.windowTitle(), "Latentra 10.1      www.latentra.example");
    }

    // ---- typed texts

    void aTypedTextIsHiddenInsteadOfAPicture() {
        QVERIFY2(QFile::exists(kCli), "latentra-cli is built beside the programs");
        TForm1& w = open();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(!w.BitBtn9->isEnabled());
        QTest::keyClick(&w, Qt::Key_K, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(w.BitBtn9->isEnabled(), latentra::test::kWindowWait);
        QVERIFY(w.BitBtn10->isEnabled());
        QVERIFY(!w.BitBtn5->isEnabled());

        // Alt+T asks for the text of picture 1, in Chinese; the view shows it drawn.
        dialogs_->textAnswers.push_back(QString("VOID"));
        QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.picture1Text(), QString("VOID"), latentra::test::kWindowWait);
        QCOMPARE(dialogs_->textRequests.size(), size_t{1});
        QCOMPARE(dialogs_->textRequests[0].which, 1);
        QCOMPARE(dialogs_->textRequests[0].current, QString());
        QVERIFY(!dialogs_->textRequests[0].english);
        // Text and file exclude each other as the source of picture 1: setting the one leaves the
        // other empty. The text alone is enough to enable the export.
        QVERIFY(w.picture1Path().isEmpty());
        QVERIFY(w.BitBtn5->isEnabled());
        QVERIFY(BlackPixels(w.Image1->picture()) > 0);
        QVERIFY(!AllWhite(w.Image1->picture()));
        QCOMPARE(w.exportMode(), ExportMode::LineMode);

        // A text with nothing to draw is refused and leaves the earlier one.
        const QImage shown = w.Image1->picture();
        // Spaces are an answer and not a cancel, so they reach the window, which has to refuse
        // them itself.
        dialogs_->textAnswers.push_back(QString("   "));
        w.BitBtn9Click();
        QCOMPARE(dialogs_->errors, QStringList{"Cannot show the text \"   \": it has nothing to show"});
        // The question is opened with the text in use, so the user edits VOID instead of starting
        // from nothing.
        QCOMPARE(dialogs_->textRequests.back().current, QString("VOID"));
        QCOMPARE(w.picture1Text(), QString("VOID"));
        QCOMPARE(w.Image1->picture(), shown);

        // The export hides the word as the command line's --text1 does.
        const QString ours = folder_->filePath("window.tif");
        dialogs_->saveAnswers.push_back(ours);
        w.BitBtn5Click();
        // The one error is the refusal of the spaces above. The export must add none.
        QVERIFY2(dialogs_->errors.size() == 1, qPrintable(dialogs_->errors.join("; ")));
        const QString theirs = folder_->filePath("cli.tif");
        QProcess cli;
        // No sizes are given, so the files agree only while the command line's defaults match the
        // window's default settings. Changing one side alone breaks this comparison.
        cli.start(kCli, {"export", "--text1", "VOID", "--output", theirs});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        QByteArray a = ReadAll(ours);
        QByteArray b = ReadAll(theirs);
        // Both files could be equal and empty, since ReadAll gives an empty array for a missing
        // file. More than 326 bytes means that there is a strip after the header.
        QVERIFY(a.size() > 326);
        a.replace(294, 20, QByteArray(20, '\0'));
        b.replace(294, 20, QByteArray(20, '\0'));
        QVERIFY(a == b);

        // Alt+Y: a text for picture 2, which turns the export to dots.
        dialogs_->textAnswers.push_back(QString("COPY\nCOPY"));
        QTest::keyClick(&w, Qt::Key_Y, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.picture2Text(), QString("COPY\nCOPY"), latentra::test::kWindowWait);
        QCOMPARE(dialogs_->textRequests.back().which, 2);
        QCOMPARE(w.exportMode(), ExportMode::DotMode);
        QVERIFY(BlackPixels(w.Image3->picture()) > 0);

        // A file chosen afterwards takes the text's place.
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn2Click();
        // The text must be cleared when a file is chosen, or the next export would have two
        // sources for picture 1. The mode stays with dots because picture 2 is still set.
        QVERIFY(w.picture1Text().isEmpty());
        QCOMPARE(w.picture1Path(), kSampleDir + "/logo.bmp");

        // In English the buttons and the question follow.
        QTest::keyClick(w.Edit6, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.BitBtn9->text(), QString("&Text 1"));
        QCOMPARE(w.BitBtn10->text(), QString("Te&xt 2"));
        w.BitBtn10Click();  // cancelled: nothing changes
        QVERIFY(dialogs_->textRequests.back().english);
        QCOMPARE(dialogs_->textRequests.back().current, QString("COPY\nCOPY"));
        QCOMPARE(w.picture2Text(), QString("COPY\nCOPY"));
        QTest::keyClick(w.Edit6, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.BitBtn9->text(), QString("文字 1(&T)"));
        QCOMPARE(w.BitBtn10->text(), QString("文字 2(&Y)"));
    }

    void accessKeysPressTheButtons() {
        TForm1& w = open();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // A mnemonic presses its button with a short visible delay.
        QTest::keyClick(&w, Qt::Key_K, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(w.BitBtn2->isEnabled(), latentra::test::kWindowWait);
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        // The digits in the captions name the pictures and not the members: Alt+2 presses BitBtn3
        // and Alt+1 presses BitBtn2.
        QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.exportMode(), ExportMode::DotMode, latentra::test::kWindowWait);
        dialogs_->pictureAnswers.push_back(kSampleDir + "/latentra_word.bmp");
        QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(w.BitBtn5->isEnabled(), latentra::test::kWindowWait);
        QTest::keyClick(&w, Qt::Key_E, Qt::AltModifier);  // the save dialog, cancelled
        // The fake records the proposed name even when the dialog is cancelled, so one name is the
        // proof that the key reached the export button.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_->proposedNames.size(), 1, latentra::test::kWindowWait);
    }

    void savedLanguageFlagChoosesTheStartingTexts_data() {
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<int>("flagAfterToggle");
        QTest::newRow("0 Chinese") << 0 << "Latentra 10.1      www.latentra.example" << "宽(cm) " << 1;
        QTest::newRow("1 English") << 1 << "Latentra 10.1" << "Width(cm)" << 0;
        // Values other than 0 and 1 are kept as read and open in Chinese. The first toggle then
        // stores 0 although it shows the English texts, so the flag and the language on screen
        // must be checked apart.
        QTest::newRow("2 opens in Chinese") << 2 << "Latentra 10.1      www.latentra.example" << "宽(cm) " << 0;
        QTest::newRow("-1 opens in Chinese") << -1 << "Latentra 10.1      www.latentra.example" << "宽(cm) " << 0;
    }

    void savedLanguageFlagChoosesTheStartingTexts() {
        QFETCH(int, flag);
        QFETCH(QString, title);
        QFETCH(QString, label1);
        QFETCH(int, flagAfterToggle);
        WriteAll(settingsPath(), " 1.60000000000000E+0001  1.10000000000000E+0001 3 12 3  1.20000000000000E+0003 " +
                                     QByteArray::number(flag) + "\r\nw\r\nc\r\nt\r\ne\r\nm\r\n");
        TForm1& w = open();
        QCOMPARE(w.captionLanguage(), flag);
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.Label1->text(), label1);
        w.Chinese2Click();
        QCOMPARE(w.captionLanguage(), flagAfterToggle);
        // From a flag that is neither 0 nor 1 the first toggle shows English.
        QCOMPARE(w.Label1->text(), label1 == "Width(cm)" ? "宽(cm) " : "Width(cm)");
        QVERIFY(w.close());
        // The last value of the first line is the new flag, and the five text lines after it must
        // pass through reading and writing unchanged.
        QVERIFY(ReadAll(settingsPath()).endsWith(" " + QByteArray::number(flagAfterToggle) +
                                                 "\r\nw\r\nc\r\nt\r\ne\r\nm\r\n"));
    }

    void linkPictureOpensTheProjectPage() {
        TForm1& w = open();
        const QPixmap link = w.Image2->pixmap();
        // The picture is 80 x 40 although the label around it measures 90 x 50, so the click below
        // is placed inside the picture.
        QCOMPARE(link.size(), QSize(80, 40));
        QVERIFY(!link.mask().isNull());
        // The bottom-left colour is left out: that corner is transparent, the middle is not.
        const QImage alpha = link.toImage().convertToFormat(QImage::Format_ARGB32);
        // Row 39 is the last of 40, which makes (0, 39) the bottom left pixel.
        QCOMPARE(qAlpha(alpha.pixel(0, 39)), 0);
        QCOMPARE(qAlpha(alpha.pixel(40, 20)), 255);
        QTest::mouseClick(w.Image2, Qt::LeftButton, {}, QPoint(30, 20));
        QCOMPARE(dialogs_->pages.size(), std::size_t{1});
        QCOMPARE(dialogs_->pages[0], QUrl("https://latentra.example/contact/"));
        // The title may name the site, but must not contain the host together with the path of the
        // page that was opened.
        QVERIFY(!w.windowTitle().contains(dialogs_->pages[0].host() + dialogs_->pages[0].path()));
    }

    void saveDialogCompletesTheExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path");
        QTest::newRow("no extension") << "/a/art" << "/a/art.tif";
        QTest::newRow("tif") << "/a/art.tif" << "/a/art.tif";
        QTest::newRow("upper case") << "/a/art.TIF" << "/a/art.TIF";
        QTest::newRow("tiff") << "/a/art.tiff" << "/a/art.tiff";
        QTest::newRow("another extension") << "/a/art.png" << "/a/art.png.tif";
        // What follows a dot in the name is no reason to leave the extension out: only .tif and
        // .tiff, in either case, count as complete.
        QTest::newRow("dot in the name") << "/a/2540.5dpi" << "/a/2540.5dpi.tif";
    }

    void saveDialogCompletesTheExtension() {
        QFETCH(QString, typed);
        QFETCH(QString, path);
        QCOMPARE(latentra::WithTiffExtension(typed), path);
    }

    void installedSamplesAreFoundWhereTheInstallPutsThem() {
        // Installed, the program's folder holds no sample/; the pictures are under share/.
        const QString program = folder_->filePath("prefix/lib/latentra");
        // The installed folder is given relative to the program's folder. cleanPath resolves the
        // steps upwards, so the result can be compared as text with what SampleFolder returns.
        const QString installed = QDir::cleanPath(program + "/" LATENTRA_SAMPLE_FROM_PROGRAM);
        QVERIFY(QDir().mkpath(program));
        QCOMPARE(latentra::SampleFolder(program), program + "/sample");  // neither there: the usual place
        QVERIFY(QDir().mkpath(installed));
        QVERIFY(installed.startsWith(folder_->filePath("prefix/share/")));
        QCOMPARE(latentra::SampleFolder(program), installed);
        QVERIFY(QDir().mkpath(program + "/sample"));
        QCOMPARE(latentra::SampleFolder(program), program + "/sample");  // beside the program first

        // Removing the folder beside the program makes the installed one the answer again. The
        // window is built directly because open() would give it the test's folder as the
        // program's.
        QVERIFY(QDir(program + "/sample").removeRecursively());
        window_ = std::make_unique<TForm1>(program, *dialogs_);
        window_->Button1Click();
        window_->BitBtn2Click();  // cancelled
        QCOMPARE(dialogs_->pictureRequests.back().startDirectory, installed);
    }

    void saveDialogStartsWhereTheUserCanWriteAndTheWindowNamesTheFile() {
        // The home folder of this test: no documents folder at first.
        const QString home = folder_->filePath("home");
        QVERIFY(QDir().mkpath(home));
        // The environment belongs to the whole process, so the old values are kept here and put
        // back at the end of the test.
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const QString xdgDocuments = QString::fromLocal8Bit(qgetenv("XDG_DOCUMENTS_DIR"));
        // This variable could name a documents folder outside the test's home and would then
        // decide where the dialog starts.
        qunsetenv("XDG_DOCUMENTS_DIR");

        TForm1& w = open();
        setFields(w, "0.254", "0.1016", "1200", "3", "12", "3");
        loadPictures(w, kSampleDir + "/logo.bmp");
        QCOMPARE(dialogs_->pictureRequests.back().startDirectory, programDir() + "/sample");
        w.BitBtn5Click();  // cancelled
        QVERIFY(QDir().mkpath(home + "/Documents"));
        const QString chosen = folder_->filePath("artworks");
        QVERIFY(QDir().mkpath(chosen));
        dialogs_->saveAnswers.push_back(chosen + "/first.tif");
        w.BitBtn5Click();
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join("; ")));
        QVERIFY(QFile::exists(chosen + "/first.tif"));
        // The bar names the file written, in the window's language (Chinese as built).
        QVERIFY(w.ProgressBar1->isTextVisible());
        QCOMPARE(w.ProgressBar1->text(), QString::fromUtf8("已输出到 ") + chosen + "/first.tif");
        // Switches the captions to English, so the next export must word its message in that
        // language.
        w.Chinese2->trigger();
        w.BitBtn5Click();  // cancelled
        // The folder of the last export is gone, so the next dialog has to fall back to the
        // documents folder instead of opening at a path that no longer exists.
        QVERIFY(QDir(chosen).removeRecursively());
        dialogs_->saveAnswers.push_back(home + "/second.tif");
        w.BitBtn5Click();
        QCOMPARE(w.ProgressBar1->text(), "Written to " + home + "/second.tif");

        // One entry per dialog: the home folder while there is no documents folder, then the
        // documents folder, then the folder of the last export, and the documents folder again
        // once that one was removed. Cancelled dialogs are included.
        QCOMPARE(dialogs_->saveDirectories, (QStringList{home, home + "/Documents", chosen, home + "/Documents"}));
        qputenv("HOME", previousHome);
        if (!xdgDocuments.isEmpty()) qputenv("XDG_DOCUMENTS_DIR", xdgDocuments.toLocal8Bit());
    }
};

int RunQtDialogsTests(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    // The order matters: on Unix QApplication sets the C library's locale from the environment, so
    // the number format is put back to C after it and not before.
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    MainWindowTest window;
    const int windowFailures = QTest::qExec(&window, argc, argv);
    // Both suites run even if the first one fails. The sum of their failures is the exit status,
    // so 0 means that both passed.
    return windowFailures + RunQtDialogsTests(argc, argv);
}

#include "main_window_test.moc"
