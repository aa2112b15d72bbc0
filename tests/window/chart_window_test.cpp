// The calibration chart from the window, headless: made with the keyboard around the fields'
// values, with its layout file beside it, and captioned in both languages.
#include <algorithm>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProgressBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "tests/window/fake_dialogs.h"
#include "tests/window/waits.h"

using latentra::FakeDialogs;
using latentra::TForm1;

namespace {

const QString kSampleDir = QStringLiteral(LATENTRA_SAMPLE_DIR);

// Gathers the distinct values under one key across the patches. Repeats collapse, so the result
// says nothing about how many patches there are, and a patch without the key, or with a non-number
// there, adds a 0.
QSet<int> Values(const QJsonArray& patches, const char* key) {
    QSet<int> values;
    for (const auto& p : patches) values.insert(p.toObject()[key].toInt());
    return values;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function, so each one gets an empty
// folder, fresh dialogs and its own window. A test queues its answers in dialogs_ before the click
// that asks for them, then judges the run by the errors, the proposed names and the files left in
// folder_.
class ChartWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeDialogs> dialogs_;
    // Declared last so that it is destroyed first: the window is given a reference to *dialogs_
    // and the folder's path. cleanup() keeps the same order.
    std::unique_ptr<TForm1> window_;

    TForm1& open() {
        window_ = std::make_unique<TForm1>(folder_->path(), *dialogs_);
        window_->Edit1->setText("16");
        window_->Edit2->setText("11");
        window_->ComboBox1->setEditText("600");
        window_->Edit4->setText("12");
        window_->Edit5->setText("3");
        window_->Edit6->setText("1");
        window_->show();
        // Qt matches a window's shortcuts only while that window is active, so a failed wait here
        // explains a key press that later does nothing. It only warns, as tests that call the
        // slots directly can still pass.
        if (!QTest::qWaitForWindowActive(window_.get())) qWarning("the window did not become active");
        return *window_;
    }

    void pressCtrlAlt(TForm1& w, Qt::Key key) { QTest::keyClick(w.Edit6, key, Qt::ControlModifier | Qt::AltModifier); }

private slots:
    void init() {
        // Set before the window exists, so number formats taken from the default locale don't
        // depend on the machine.
        QLocale::setDefault(QLocale::c());
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        dialogs_ = std::make_unique<FakeDialogs>();
    }

    void cleanup() {
        window_.reset();
        dialogs_.reset();
        folder_.reset();
    }

    void ctrlAltRWritesTheChartAroundTheFieldsWithItsLayout() {
        TForm1& w = open();
        w.Button1Click();
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn2Click();
        const QString target = folder_->filePath("press test.tif");
        dialogs_->saveAnswers.push_back(target);
        pressCtrlAlt(w, Qt::Key_R);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_->proposedNames, QStringList{"210x297mm600dpi-chart.tif"}, latentra::test::kWindowWait);
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join("; ")));
        QVERIFY(QFile::exists(target));
        QFile layoutFile(folder_->filePath("press test.json"));
        QVERIFY(layoutFile.open(QIODevice::ReadOnly));
        const QJsonObject layout = QJsonDocument::fromJson(layoutFile.readAll()).object();
        // 210 mm / 25.4 * 600 = 4960.6, which rounds to 4961.
        QCOMPARE(layout["width"].toInt(), 4961);  // 21 cm at 600 dpi
        const QJsonArray patches = layout["patches"].toArray();
        // The fields hold 12, 3 and 1: the line widths go 4 either side of 12, the dot widths 1
        // either side of 3, and the shifts run from 0 to 3.
        QCOMPARE(Values(patches, "line_width"), (QSet<int>{8, 12, 16}));
        QCOMPARE(Values(patches, "dot_width"), (QSet<int>{2, 3, 4}));
        QCOMPARE(Values(patches, "shift"), (QSet<int>{0, 1, 2, 3}));
        // Values() hides repeats and gaps, so the count is checked too: 3 line widths * 3 dot
        // widths * 4 shifts = 36.
        QCOMPARE(patches.size(), 36);
        QCOMPARE(w.ProgressBar1->value(), 0);
    }

    void withoutAPictureTheChartHidesItsOwnFigure() {
        TForm1& w = open();
        dialogs_->saveAnswers.push_back(folder_->filePath("a.tif"));
        w.Chart1Click();
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY2(dialogs_->errors.front().contains("chart_figure.bmp"), qPrintable(dialogs_->errors.front()));
        QVERIFY(!QFile::exists(folder_->filePath("a.tif")));

        QVERIFY(QDir(folder_->path()).mkdir("sample"));
        // The folder given to the window's constructor is where it looks for
        // sample/chart_figure.bmp, so this copy is what lets the second attempt succeed.
        QVERIFY(QFile::copy(kSampleDir + "/chart_figure.bmp", folder_->filePath("sample/chart_figure.bmp")));
        dialogs_->saveAnswers.push_back(folder_->filePath("a.tif"));
        w.Chart1Click();
        // The list keeps the first attempt's error, so a size still at 1 means the second added
        // none.
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(QFile::exists(folder_->filePath("a.tif")));
        QVERIFY(QFile::exists(folder_->filePath("a.json")));
    }

    // Typed texts go into the chart's patches as into the export (picture 1 alone and both, dots).
    void typedTextsAreHiddenInThePatches_data() {
        QTest::addColumn<bool>("dots");
        QTest::newRow("bars") << false;
        QTest::newRow("dots") << true;
    }

    void typedTextsAreHiddenInThePatches() {
        QFETCH(bool, dots);
        TForm1& w = open();
        dialogs_->textAnswers.push_back(QString("VOID"));
        w.BitBtn9Click();
        if (dots) {
            dialogs_->textAnswers.push_back(QString("27"));
            w.BitBtn10Click();
            // The second text is what this row adds; the bars row goes on with picture 1's text
            // alone.
            QCOMPARE(w.exportMode(), latentra::ExportMode::DotMode);
        }
        QCOMPARE(w.picture1Text(), QString("VOID"));
        dialogs_->saveAnswers.push_back(folder_->filePath("text.tif"));
        w.Chart1Click();
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join("; ")));
        QVERIFY(QFile::exists(folder_->filePath("text.tif")));

        // The figure is not beside the program here: the chart used the texts, no figure.
        QVERIFY(!QFile::exists(folder_->filePath("sample/chart_figure.bmp")));
        QFile layoutFile(folder_->filePath("text.json"));
        QVERIFY(layoutFile.open(QIODevice::ReadOnly));
        const QJsonArray patches = QJsonDocument::fromJson(layoutFile.readAll()).object()["patches"].toArray();
        QCOMPARE(patches.size(), 36);
        // One patch above 0.05 is enough, since some settings may hide the text poorly. A missing
        // "contrast" reads as 0, so a layout without it fails.
        double strongest = 0;
        for (const auto& p : patches) strongest = std::max(strongest, p.toObject()["contrast"].toDouble());
        QVERIFY2(strongest > 0.05, qPrintable(QString::number(strongest)));
    }

    void cancellingTheSaveDialogWritesNothing() {
        TForm1& w = open();
        w.Chart1Click();
        // No save answer was queued, which stands for cancelling; the one proposed name proves the
        // dialog was reached.
        QCOMPARE(dialogs_->proposedNames.size(), 1);
        // ".*" with QDir::Hidden also catches a hidden temporary file left behind.
        QCOMPARE(QDir(folder_->path()).entryList({"*.tif", "*.json", ".*"}, QDir::Files | QDir::Hidden), QStringList{});
    }

    void theChartsEntryFollowsTheLanguageAndTheContextMenu() {
        TForm1& w = open();
        QCOMPARE(w.Chart1->text(), QString::fromUtf8("校准图表..."));
        pressCtrlAlt(w, Qt::Key_C);
        QCOMPARE(w.Chart1->text(), QString("Calibration chart..."));
        pressCtrlAlt(w, Qt::Key_C);
        QCOMPARE(w.Chart1->text(), QString::fromUtf8("校准图表..."));
        QCOMPARE(w.contextMenuPolicy(), Qt::ActionsContextMenu);
        // With ActionsContextMenu Qt builds the menu from the widget's own actions(), so being in
        // that list is what puts the entry there.
        QVERIFY(w.actions().contains(w.Chart1));
        QCOMPARE(w.Chart1->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file; the test
// slots are found through it.
QTEST_MAIN(ChartWindowTest)
#include "chart_window_test.moc"
