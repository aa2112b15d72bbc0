// The decoder preview assessed as printed, in the real window, headless: the leak map beside the
// revealed view, the figures in both languages, the print conditions changed from the keyboard,
// kept in their own file beside vemo10.ini and read again by the next window; a dot-mode
// artwork's figures are latentra-cli assess's for the file the window exports.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "app/main_window.h"
#include "app/picture_view.h"
#include "app/print_settings.h"
#include "tests/window/fake_dialogs.h"
#include "tests/window/waits.h"
#include "tests/window/window_pictures.h"

using latentra::FakeDialogs;
using latentra::test::MakeDisc;
using latentra::test::MakeSquare;
using latentra::TForm1;

namespace {

// A file that cannot be opened gives the same empty array as an empty one. Callers that need the
// file to exist must therefore check that the result is not empty, or look for text in it.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// "contrast: 0.9124" of latentra-cli assess: "0.9124"; empty where the line is missing.
QString CliFigure(const QString& output, const QString& name) {
    // MultilineOption lets ^ and $ match at the ends of a line inside the output, so the figure is
    // found wherever its line stands. The name goes into the pattern unescaped and must hold no
    // characters special to a regular expression. Without a match, captured(1) is a null string.
    return QRegularExpression("^" + name + ": (\\S+)$", QRegularExpression::MultilineOption).match(output).captured(1);
}

// "... contrast 0.912, hiding 0.00338 ..." or "对比度 0.912，隐蔽度 0.00338": the number after `word`.
double NumberAfter(const QString& text, const QString& word) {
    // The first occurrence of the word counts. For "对比度 0.912，隐蔽度 0.00338" and "对比度", the rest is
    // trimmed to "0.912，隐蔽度 0.00338", the scan stops at the full-width comma, and 0.912 is
    // returned.
    const int at = text.indexOf(word);
    // A missing word gives -1, which no parsed figure can equal, because the scan below takes
    // digits and dots but no minus sign.
    if (at < 0) return -1;
    QString rest = text.mid(at + word.size()).trimmed();
    int end = 0;
    while (end < rest.size() && (rest[end].isDigit() || rest[end] == '.')) ++end;
    // Where no digit follows the word, end is still 0 and the empty string converts to 0.
    return rest.left(end).toDouble();
}

}  // namespace

// Tests drive the window by calling its click handlers directly and read the results from child
// widgets found by object name. A folder per test keeps the settings files written by one test out
// of the next.
class PrintWindowTest : public QObject {
    Q_OBJECT

private:
    // The window is built on the folder's path and a reference to the dialogs, so both must
    // outlive it. Declared in this order, the members are also destroyed window first.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<TForm1> window_;

    // The assignment builds the new window before the old one is destroyed. A test that wants the
    // old window gone before the next one starts must reset window_ itself.
    TForm1& open() {
        window_ = std::make_unique<TForm1>(folder_->path(), *dialogs_);
        window_->show();
        // This is a warning because QVERIFY returns without a value, which a function returning a
        // reference cannot do.
        if (!QTest::qWaitForWindowActive(window_.get())) qWarning("the window did not become active");
        return *window_;
    }

    // A 1.27 cm square at 4800 dpi: 200 x 200 cells of 12 pixels, picture 1 a disc.
    void designDisc(TForm1& w) {
        // 1.27 cm is half an inch, so 4800 dpi gives 2400 pixels a side, and 2400 / 12 gives the
        // 200 cells.
        w.Edit1->setText("1.27");
        w.Edit2->setText("1.27");
        w.ComboBox1->setEditText("4800");
        w.Edit4->setText("12");
        w.Edit5->setText("3");
        w.Edit6->setText("3");
        w.Button1Click();
        // The answer is queued before the click handler runs, as the handler asks for the picture
        // before it returns.
        dialogs_->pictureAnswers.push_back(MakeDisc(folder_->filePath("disc.bmp")));
        w.BitBtn2Click();
    }

    // Returns null when no preview opened, so callers check the pointer before using it.
    QWidget* openPreview(TForm1& w) {
        designDisc(w);
        w.BitBtn6Click();
        return w.findChild<QWidget*>("DecoderPreview");
    }

    // latentra-cli assess of `artwork` with `arguments` more: its standard output.
    static QString Assess(const QString& artwork, const QStringList& arguments) {
        QProcess cli;
        cli.start(QStringLiteral(LATENTRA_BIN_DIR "/latentra-cli"), QStringList{"assess", artwork} + arguments);
        // A program that does not start, runs longer than two minutes or exits with an error gives
        // an empty string. The caller's checks for empty figures then fail, and its error output
        // is in the log.
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
            qWarning("latentra-cli assess: %s", cli.readAllStandardError().constData());
            return {};
        }
        return QString::fromUtf8(cli.readAllStandardOutput());
    }

    // A missing label reads as a null string, so a comparison with the expected words fails
    // instead of following a null pointer.
    static QString text(QWidget* preview, const char* name) {
        auto* label = preview->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString();
    }

private slots:
    void init() {
        // Numbers formatted through the default locale then have a decimal point whatever the
        // machine's own settings are.
        QLocale::setDefault(QLocale::c());
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        dialogs_ = std::make_unique<FakeDialogs>();
    }

    void cleanup() {
        // The window goes first, while the dialogs and the folder it was given still exist.
        window_.reset();
        dialogs_.reset();
        folder_.reset();
    }

    void theLeakMapStandsBesideTheRevealedViewWithTheFigures() {
        TForm1& w = open();
        QWidget* preview = openPreview(w);
        QVERIFY(preview != nullptr);
        QCOMPARE(dialogs_->errors, QStringList{});
        auto* leak = preview->findChild<latentra::PictureView*>("Leak1");
        auto* reveal = preview->findChild<latentra::PictureView*>("Reveal1");
        QVERIFY(leak != nullptr && reveal != nullptr);
        // The map has one pixel for a cell of the artwork, 200 a side, and not one for each of its
        // 2400 pixels.
        QCOMPARE(leak->picture().size(), QSize(200, 200));
        QVERIFY(leak->isVisible());
        // Beside it, on the same row.
        QVERIFY(leak->geometry().left() >= reveal->geometry().right());
        QCOMPARE(leak->geometry().top(), reveal->geometry().top());
        // Something shows along the disc's edges, nothing in its middle or far from it.
        const QImage map = leak->picture();
        // Grey 128 is the map's neutral level. A pixel counts as shown when it is more than 20
        // levels lighter or darker than that.
        int shown = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) shown += std::abs(qGray(map.pixel(x, y)) - 128) > 20 ? 1 : 0;
        // The lower bound rejects a blank map; the upper one, 10000 of 40000 pixels, rejects a map
        // that shows the whole disc instead of its edges.
        QVERIFY2(shown > 50 && shown < 200 * 200 / 4, qPrintable(QString::number(shown)));
        QCOMPARE(qGray(map.pixel(100, 100)), 128);
        QCOMPARE(qGray(map.pixel(10, 100)), 128);

        // The default press is Murray-Davies without spread: the contrast is the film's.
        const QString printed = text(preview, "PrintedFigures");
        QVERIFY2(printed.startsWith("印刷后："), qPrintable(printed));
        // Four digits as printed, as the command line gives them; three beneath the view.
        QVERIFY2(std::abs(NumberAfter(printed, "对比度") - NumberAfter(text(preview, "Figures1"), "对比度")) <= 0.00055,
                 qPrintable(printed + " / " + text(preview, "Figures1")));
        const double hiding = NumberAfter(printed, "隐蔽度");
        // The lower bound also catches a figure that is not there, since NumberAfter then gives -1
        // or 0.
        QVERIFY2(hiding > 0 && hiding < 0.01, qPrintable(printed));
        QVERIFY(!text(preview, "LeakCaption").isEmpty());

        // Both languages.
        w.Chinese2Click();
        // The pointer is still the preview opened in Chinese: switching the language rewrites the
        // texts of the open preview.
        QVERIFY2(text(preview, "PrintedFigures").startsWith("As printed: contrast "), qPrintable(text(preview, "PrintedFigures")));
        QVERIFY(text(preview, "LeakCaption").startsWith("Where the picture shows"));
        auto* again = preview->findChild<QPushButton*>("AssessAgain");
        QVERIFY(again != nullptr);
        QCOMPARE(again->text(), "&Assess again");
        // The same handler switches back to Chinese. The button found before is read again, and
        // its mnemonic is A in both languages.
        w.Chinese2Click();
        QCOMPARE(again->text(), "重新评估(&A)");
    }

    void aDotModeArtworkShowsBothPicturesFiguresAsTheCommandLineGivesThem_data() {
        // The spread is kept as text because the same string goes into the preview's field and
        // onto the command line.
        QTest::addColumn<QString>("spread");
        QTest::newRow("the default press") << "0";
        QTest::newRow("ink spread") << "6";
    }

    void aDotModeArtworkShowsBothPicturesFiguresAsTheCommandLineGivesThem() {
        QFETCH(QString, spread);
        TForm1& w = open();
        designDisc(w);
        dialogs_->pictureAnswers.push_back(MakeSquare(folder_->filePath("square.bmp")));
        w.BitBtn3Click();
        const QString artwork = folder_->filePath("dots.tif");
        // The save dialog's answer has to be queued before the export handler runs.
        dialogs_->saveAnswers.push_back(artwork);
        w.BitBtn5Click();
        QCOMPARE(dialogs_->errors, QStringList{});
        QVERIFY(QFile::exists(artwork));

        w.BitBtn6Click();
        QWidget* preview = w.findChild<QWidget*>("DecoderPreview");
        QVERIFY(preview != nullptr);
        // The default row leaves the preview as it opened, so it also checks that the window's
        // default spread agrees with 0 on the command line.
        if (spread != "0") {
            auto* field = preview->findChild<QLineEdit*>("InkSpreadEdit");
            QVERIFY(field != nullptr);
            field->setText(spread);
            preview->findChild<QPushButton*>("AssessAgain")->click();
            // Assessing again replaces the preview. The old pointer is compared but not followed.
            // Having no preview at all would also end this wait, hence the null check after it.
            QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QWidget*>("DecoderPreview") != preview, latentra::test::kWindowWait);
            preview = w.findChild<QWidget*>("DecoderPreview");
            QVERIFY(preview != nullptr);
        }
        QCOMPARE(dialogs_->errors, QStringList{});
        QVERIFY(preview->findChild<QWidget*>("Reveal2") != nullptr);
        QVERIFY(preview->findChild<QWidget*>("Leak1") != nullptr);

        // The line width of 12 repeats the cell size typed in designDisc. Without an axis the
        // command line assesses picture 1's film; with axis y, picture 2's.
        const QString lines = Assess(artwork, {"--line-width", "12", "--ink-spread", spread});
        const QString rows = Assess(artwork, {"--line-width", "12", "--ink-spread", spread, "--axis", "y"});
        const QString contrast1 = CliFigure(lines, "contrast");
        const QString contrast2 = CliFigure(rows, "contrast");
        const QString hiding = CliFigure(lines, "hiding");
        // Checked before the comparisons, because two missing figures would be equal empty
        // strings.
        QVERIFY2(!contrast1.isEmpty() && !contrast2.isEmpty() && !hiding.isEmpty(), qPrintable(lines + rows));
        // The print without the film is one, whichever film the command line is told of.
        QCOMPARE(CliFigure(rows, "hiding"), hiding);
        // Two pictures of their own: each film shows its own plainly, with a contrast of its own.
        QVERIFY2(contrast1.toDouble() > 0.2 && contrast2.toDouble() > 0.2 && contrast1 != contrast2,
                 qPrintable(contrast1 + " " + contrast2));

        // The figures are compared as text, so both programs must round alike. The expected text
        // ends at the opening bracket, which leaves what follows it unchecked.
        const QString chinese = QString("印刷后：对比度 %1（图1）、%2（图2），隐蔽度 %3（").arg(contrast1, contrast2, hiding);
        QVERIFY2(text(preview, "PrintedFigures").startsWith(chinese),
                 qPrintable(text(preview, "PrintedFigures") + " / " + chinese));
        w.Chinese2Click();
        const QString english =
            QString("As printed: contrast %1 (picture 1), %2 (picture 2), hiding %3 (").arg(contrast1, contrast2, hiding);
        QVERIFY2(text(preview, "PrintedFigures").startsWith(english),
                 qPrintable(text(preview, "PrintedFigures") + " / " + english));
    }

    void theConditionsAreChangedFromTheKeyboardAndKeptBesideTheSettings() {
        TForm1& w = open();
        QWidget* preview = openPreview(w);
        QVERIFY(preview != nullptr);
        const double before = NumberAfter(text(preview, "PrintedFigures"), "隐蔽度");
        const double contrastBefore = NumberAfter(text(preview, "PrintedFigures"), "对比度");
        const QByteArray settings = ReadAll(folder_->filePath("vemo10.ini"));
        // Without this check, a settings file absent both now and at the end would compare as
        // unchanged.
        QVERIFY(!settings.isEmpty());

        preview->activateWindow();
        // Qt delivers shortcuts to the active window, so the keys must wait until the preview is
        // active.
        QTRY_VERIFY_WITH_TIMEOUT(preview->isActiveWindow(), latentra::test::kWindowWait);
        // Alt+S reaches the ink spread's field through its label; Alt+A assesses again.
        QTest::keyClick(preview, Qt::Key_S, Qt::AltModifier);
        auto* spread = preview->findChild<QLineEdit*>("InkSpreadEdit");
        QVERIFY(spread != nullptr);
        // keyClicks sends its events straight to the field, focused or not. This wait is what
        // proves that Alt+S led there.
        QTRY_VERIFY_WITH_TIMEOUT(spread->hasFocus(), latentra::test::kWindowWait);
        // With the old value selected, typing replaces it instead of adding digits to it.
        spread->selectAll();
        QTest::keyClicks(spread, "10");
        QTest::keyClick(preview, Qt::Key_A, Qt::AltModifier);
        // The count is already 1 while the old preview stands alone, so the next wait checks that
        // the one left is a different one.
        QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<QWidget*>("DecoderPreview").size(), 1, latentra::test::kWindowWait);
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QWidget*>("DecoderPreview") != preview, latentra::test::kWindowWait);
        QCOMPARE(dialogs_->errors, QStringList{});
        preview = w.findChild<QWidget*>("DecoderPreview");
        QVERIFY(preview != nullptr);
        QCOMPARE(preview->findChild<QLineEdit*>("InkSpreadEdit")->text(), "10");
        const double after = NumberAfter(text(preview, "PrintedFigures"), "隐蔽度");
        QVERIFY2(after > before, qPrintable(QString("%1 then %2").arg(before).arg(after)));
        QVERIFY(NumberAfter(text(preview, "PrintedFigures"), "对比度") < contrastBefore);

        // Kept in a file of their own; vemo10.ini is not touched.
        const QString kept = folder_->filePath("latentra-print.ini");
        // The newline in the expected text keeps values such as 100 or 10.5 from matching.
        QVERIFY2(ReadAll(kept).contains("ink_spread_um = 10\n"), ReadAll(kept).constData());
        QCOMPARE(ReadAll(folder_->filePath("vemo10.ini")), settings);

        // The next window previews with them.
        window_.reset();
        // The old window is gone by now, so the spread has to come back from the folder that both
        // windows share.
        TForm1& next = open();
        QWidget* again = openPreview(next);
        QVERIFY(again != nullptr);
        QCOMPARE(again->findChild<QLineEdit*>("InkSpreadEdit")->text(), "10");
        QCOMPARE(NumberAfter(text(again, "PrintedFigures"), "隐蔽度"), after);
    }

    void aValueThatIsNoNumberIsReportedAndChangesNothing() {
        TForm1& w = open();
        QWidget* preview = openPreview(w);
        QVERIFY(preview != nullptr);
        auto* distance = preview->findChild<QLineEdit*>("ViewingDistanceEdit");
        QVERIFY(distance != nullptr);
        distance->setText("far");
        preview->findChild<QPushButton*>("AssessAgain")->click();
        QCOMPARE(dialogs_->errors, QStringList{"Viewing distance (cm): 'far' is not a number"});
        // A refused value leaves the very same preview open, and the next line checks that nothing
        // was saved.
        QCOMPARE(w.findChild<QWidget*>("DecoderPreview"), preview);
        QVERIFY(!QFile::exists(folder_->filePath("latentra-print.ini")));
        // Out of range: the assessment's own words.
        distance->setText("1");
        preview->findChild<QPushButton*>("AssessAgain")->click();
        // Errors add up over the test: the second refusal makes two, and the accepted value
        // further down must leave it at two.
        QCOMPARE(dialogs_->errors.size(), 2);
        QVERIFY2(dialogs_->errors.back().startsWith("The viewing distance must be 5 to 10000 cm"),
                 qPrintable(dialogs_->errors.back()));
        // A comma is taken for the decimal point, as users of comma locales type it.
        distance->setText("42,5");
        preview->findChild<QPushButton*>("AssessAgain")->click();
        QCOMPARE(dialogs_->errors.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QWidget*>("DecoderPreview") != preview, latentra::test::kWindowWait);
        // The comma is turned into a point before saving, so the file reads the same in any
        // locale.
        QVERIFY(ReadAll(folder_->filePath("latentra-print.ini")).contains("viewing_distance_cm = 42.5\n"));
    }
};

QTEST_MAIN(PrintWindowTest)
#include "print_window_test.moc"
