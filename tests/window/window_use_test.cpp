// The real window used as people use it, headless: long values in the derived fields, settings
// files that hold nothing sensible, keys that close a message box, long exports, absurd sizes,
// settings that cannot be written at close, the decoder preview's window.
#include <clocale>
#include <cmath>
#include <new>
#include <functional>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "app/picture_view.h"
#include "tests/support/unprivileged.h"
#include "tests/window/fake_dialogs.h"
#include "tests/window/waits.h"

using latentra::FakeDialogs;
using SaveFailureChoice = latentra::Dialogs::SaveFailureChoice;
using latentra::TForm1;

namespace {

const QString kSampleDir = QStringLiteral(LATENTRA_SAMPLE_DIR);

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Types `text` into the field as a user would, over its selected old text.
void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, text);
    }
}

void TypeInCombo(QComboBox* combo, const QString& text) {
    combo->lineEdit()->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(combo, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(combo, text);
    }
}

// Answers every message box that opens, once each, until destroyed.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<void(QMessageBox*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            // Boxes live on the stack: a new one may take the place of one already answered.
            for (const QPointer<QMessageBox>& done : answered_)
                if (done == box) return;
            answered_.push_back(box);
            ++boxes;
            answer_(box);
        });
        timer_.start();
    }
    int boxes = 0;

private:
    std::function<void(QMessageBox*)> answer_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> answered_;
};

// A picture of blocks, black where `pattern` has '#', saved as a 24-bit BMP.
QString MakeBlockPicture(const QString& path, const QStringList& pattern, int block) {
    const int rows = static_cast<int>(pattern.size());
    const int columns = static_cast<int>(pattern.front().size());
    QImage image(columns * block, rows * block, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, pattern[y / block][x / block] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    if (!image.save(path, "BMP")) return {};
    return path;
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A click as the window system queues it: handled whenever the event loop next turns.
void QueueClick(QWidget* widget) {
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(inside);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, inside, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

}  // namespace

class WindowUseTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<TForm1> window_;
    QString previousCurrent_;

    QString programDir() const { return folder_->path(); }
    QString settingsPath() const { return folder_->filePath("vemo10.ini"); }
    TForm1& open(latentra::Dialogs* dialogs = nullptr) {
        window_ = std::make_unique<TForm1>(programDir(), dialogs != nullptr ? *dialogs : *dialogs_);
        return *window_;
    }
    TForm1& openShown(latentra::Dialogs* dialogs = nullptr) {
        TForm1& w = open(dialogs);
        w.show();
        if (!QTest::qWaitForWindowActive(&w)) qWarning("the window did not become active");
        return w;
    }

    // A 10-cell wide artwork of `rows` rows of 12 pixels at 1200 dpi, picture 1 chosen.
    void readyToExport(TForm1& w, int rows) {
        w.Edit1->setText("0.254");
        w.Edit2->setText(QString::number(rows * 0.0254, 'f', 4));
        w.ComboBox1->setEditText("1200");
        w.Edit4->setText("12");
        w.Edit5->setText("3");
        w.Edit6->setText("3");
        w.Button1Click();
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn2Click();
        QVERIFY(w.BitBtn5->isEnabled());
    }

private slots:
    void init() {
        QLocale::setDefault(QLocale::c());
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        previousCurrent_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder_->path()));
        dialogs_ = std::make_unique<FakeDialogs>();
    }

    void cleanup() {
        window_.reset();
        dialogs_.reset();
        QDir::setCurrent(previousCurrent_);
        folder_.reset();
    }

    // ---- the derived fields

    void linesPerInchShowsTheStartOfALongValue_data() {
        QTest::addColumn<QString>("dpi");
        QTest::addColumn<QString>("lineWidth");
        QTest::addColumn<QString>("lpi");
        QTest::newRow("2540 dpi") << "2540" << "12" << "211.666666666667";
        QTest::newRow("2400 dpi, line width 7") << "2400" << "7" << "342.857142857143";
        QTest::newRow("short value") << "1200" << "12" << "100";
    }

    void linesPerInchShowsTheStartOfALongValue() {
        QFETCH(QString, dpi);
        QFETCH(QString, lineWidth);
        QFETCH(QString, lpi);
        TForm1& w = openShown();
        TypeInCombo(w.ComboBox1, dpi);
        Type(w.Edit4, lineWidth);
        QCOMPARE(w.Edit3->text(), lpi);
        // The field is too narrow for 16 characters: what shows is where its cursor stands.
        QCOMPARE(w.Edit3->cursorPosition(), 0);
        QVERIFY(w.Edit3->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < w.Edit3->width() / 4);
        QVERIFY(dialogs_->errors.isEmpty());
    }

    void settingsWithoutALineWidthStartWithoutAMessage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("fields");  // Edit1, Edit2, Edit5, Edit4, Edit6, ComboBox1
        QTest::newRow("empty file") << QByteArray() << QStringList{"0", "0", "0", "0", "0", "0"};
        QTest::newRow("width, height and dot width only")
            << QByteArray("16 11 3") << QStringList{"16", "11", "3", "0", "0", "0"};
        QTest::newRow("zero line width") << QByteArray(" 1.60000000000000E+0001  1.10000000000000E+0001 3 0 3  "
                                                       "1.20000000000000E+0003 0\r\n")
                                         << QStringList{"16", "11", "3", "0", "3", "1200"};
    }

    void settingsWithoutALineWidthStartWithoutAMessage() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, fields);
        WriteAll(settingsPath(), content);
        TForm1& w = open();
        QCOMPARE((QStringList{w.Edit1->text(), w.Edit2->text(), w.Edit5->text(), w.Edit4->text(), w.Edit6->text(),
                              w.ComboBox1->currentText()}),
                 fields);
        QCOMPARE(dialogs_->errors, QStringList{});
        // No lines per inch or coverage can follow from a zero line width: none is shown.
        QCOMPARE(w.Edit3->text(), QString());
        QCOMPARE(w.Label8->text(), QString());

        // Values typed while the line width is still zero show nothing either, without a message.
        Type(w.Edit5, "4");
        TypeInCombo(w.ComboBox1, "1200");
        QTest::keyClick(w.ComboBox1, Qt::Key_Shift);
        QCOMPARE(dialogs_->errors, QStringList{});
        QCOMPARE(w.Edit3->text(), QString());
        QCOMPARE(w.Label8->text(), QString());

        // Once the values make sense the derived fields follow.
        Type(w.Edit4, "12");
        QCOMPARE(dialogs_->errors, QStringList{});
        QCOMPARE(w.Edit3->text(), "100");
        QCOMPARE(w.Label8->text(), "8");  // the 4-pixel dot's 12 black pixels in a 12 x 12 cell
        // From then on a zero line width is reported, as ever.
        Type(w.Edit4, "0");
        QCOMPARE(dialogs_->errors, QStringList{"Division by zero"});
        QCOMPARE(w.Edit3->text(), "100");
    }

    // ---- the keyboard

    void aKeyThatClosedAnErrorBoxDoesNotActOnTheField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::newRow("empty, Enter") << "" << int{Qt::Key_Return};
        QTest::newRow("empty, keypad Enter") << "" << int{Qt::Key_Enter};
        QTest::newRow("letters, Escape") << "abc" << int{Qt::Key_Escape};
        QTest::newRow("letters, Enter") << "abc" << int{Qt::Key_Return};
    }

    void aKeyThatClosedAnErrorBoxDoesNotActOnTheField() {
        QFETCH(QString, text);
        QFETCH(int, key);
        latentra::QtDialogs real;
        TForm1& w = openShown(&real);
        real.setParent(&w);
        {
            const QSignalBlocker quiet(w.ComboBox1);
            w.ComboBox1->setEditText(text);
        }
        w.ComboBox1->setFocus();
        QCOMPARE(QApplication::focusWidget() != nullptr, true);
        // The key's press closes the box; its release comes afterwards to the field that has the
        // focus again. Past a few boxes the test gets out with the mouse.
        BoxAnswerer answerer([&](QMessageBox* box) {
            if (answerer.boxes > 3) {
                box->done(QMessageBox::Ok);
                return;
            }
            QTest::keyPress(box, Qt::Key(key));
            QTimer::singleShot(20, &w, [&w, key] {
                QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w.ComboBox1;
                QTest::keyRelease(target, Qt::Key(key));
            });
        });
        // A key of the field's own, here Shift, released in the box runs the key-up action.
        QTest::keyClick(w.ComboBox1, Qt::Key_Shift);
        QTest::qWait(200);
        QCOMPARE(answerer.boxes, 1);
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // The field's own keys still act.
        QTest::keyClick(w.ComboBox1, Qt::Key_Shift);
        QTest::qWait(200);
        QCOMPARE(answerer.boxes, 2);
    }

    // ---- long exports

    void theProgressBarIsPaintedOnlyWhenItsValueChanges() {
        TForm1& w = openShown();
        readyToExport(w, 600);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy shown(&w, &TForm1::progressShown);
        PaintCounter counter(w.ProgressBar1);
        dialogs_->saveAnswers.push_back(folder_->filePath("tall.tif"));
        w.BitBtn5Click();
        QCOMPARE(dialogs_->errors, QStringList{});
        QCOMPARE(w.cellGrid().Rows, 600);
        // 0, 10 to 100 and 0: at most 93 different positions for 600 rows of cells, so about as
        // many paints (a few more may come from the window's own), not one or more a row.
        QVERIFY2(counter.paints <= 93 + 5, qPrintable(QString::number(counter.paints)));
        QVERIFY2(shown.count() <= 93, qPrintable(QString::number(shown.count())));
        for (int i = 1; i < shown.count(); ++i) QVERIFY(shown[i][0].toInt() != shown[i - 1][0].toInt());
    }

    void duringAnExportTheWindowRepaintsAndRefusesInput() {
        TForm1& w = openShown();
        readyToExport(w, 400);
        const QString target = folder_->filePath("long.tif");
        dialogs_->saveAnswers.push_back(target);
        // The save dialog closes: what it covered is to be painted at once, through the event loop.
        bool handledBeforeTheEnd = false;
        dialogs_->onSave = [&] {
            QTimer::singleShot(0, &w, [&] { handledBeforeTheEnd = dialogs_->beeps == 0; });
        };
        // Half-way, an impatient user clicks OK and Export and tries to close the window.
        bool clicked = false;
        QStringList enabledMeanwhile;
        bool closedMeanwhile = true;
        connect(&w, &TForm1::progressShown, this, [&](int position) {
            if (clicked || position < 50) return;
            clicked = true;
            for (QWidget* control : std::initializer_list<QWidget*>{w.Edit1, w.ComboBox1, w.Button1, w.BitBtn2,
                                                                     w.BitBtn3, w.BitBtn5, w.BitBtn6}) {
                if (control->isEnabled()) enabledMeanwhile << control->objectName();
            }
            QueueClick(w.Button1);
            QueueClick(w.BitBtn5);
            closedMeanwhile = w.close();
        });
        w.BitBtn5Click();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(dialogs_->errors, QStringList{});
        QVERIFY(QFile::exists(target));
        QVERIFY(handledBeforeTheEnd);
        QVERIFY(clicked);
        QCOMPARE(enabledMeanwhile, QStringList{});
        QVERIFY(!closedMeanwhile);
        // Nothing clicked meanwhile happens afterwards: no second save dialog.
        QCOMPARE(dialogs_->proposedNames.size(), 1);
        QCOMPARE(dialogs_->beeps, 1);
        // Afterwards every control is as it was, the progress bar back at 0.
        for (QWidget* control : std::initializer_list<QWidget*>{w.Edit1, w.ComboBox1, w.Button1, w.BitBtn2, w.BitBtn3,
                                                                 w.BitBtn5, w.BitBtn6}) {
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        }
        QVERIFY(w.ProgressBar1->isEnabled());
        QCOMPARE(w.ProgressBar1->value(), 0);
        QVERIFY(w.isVisible());
        QVERIFY(w.close());
    }

    void whileAPreviewIsAssessedAgainItsWindowRefusesInputToo() {
        TForm1& w = openShown();
        readyToExport(w, 300);
        w.BitBtn6Click();
        QPointer<QWidget> preview = w.findChild<QWidget*>("DecoderPreview");
        QVERIFY(preview != nullptr);
        auto* again = preview->findChild<QPushButton*>("AssessAgain");
        QVERIFY(again != nullptr);
        // Half-way through the new assessment an impatient user clicks Assess again once more.
        bool clicked = false;
        bool previewEnabledMeanwhile = true;
        connect(&w, &TForm1::progressShown, this, [&](int position) {
            if (clicked || position < 50 || !preview) return;
            clicked = true;
            previewEnabledMeanwhile = preview->isEnabled();
            QueueClick(again);
        });
        QSignalSpy shown(&w, &TForm1::progressShown);
        again->click();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(clicked);
        QCOMPARE(dialogs_->errors, QStringList{});
        // One assessment ran, not a second one behind it; the new preview takes input.
        QCOMPARE(std::count_if(shown.begin(), shown.end(), [](const QList<QVariant>& p) { return p[0].toInt() == 100; }),
                 1);
        QVERIFY(!previewEnabledMeanwhile);
        QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<QWidget*>("DecoderPreview").size(), 1, latentra::test::kWindowWait);
        QVERIFY(w.findChild<QWidget*>("DecoderPreview")->isEnabled());
    }

    // ---- absurd sizes

    void previewsAreBoundByTheirViews_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::newRow("tall") << "16" << "1000";
        QTest::newRow("narrow and very tall") << "0.03" << "100000";
        QTest::newRow("very tall") << "16" << "100000";
    }

    void previewsAreBoundByTheirViews() {
        QFETCH(QString, width);
        QFETCH(QString, height);
        TForm1& w = open();
        w.Edit1->setText(width);
        w.Edit2->setText(height);
        w.Button1Click();
        QCOMPARE(dialogs_->errors, QStringList{});
        QVERIFY(w.BitBtn2->isEnabled());
        // The views show scaled copies: more pixels than a view has would show nothing more.
        const QSize view = w.Image1->size();
        const latentra::PreviewBitmap& preview = w.previewBitmap();
        QVERIFY2(preview.Width <= view.width() && preview.Height <= view.height(),
                 qPrintable(QString("%1 x %2").arg(preview.Width).arg(preview.Height)));
        QCOMPARE(preview.Pixels.size(), std::size_t(preview.Width) * std::size_t(preview.Height));
        // Proportions kept as far as whole pixels allow.
        const latentra::CellGrid& grid = w.cellGrid();
        const double wanted = double(grid.PreviewWidth) / grid.PreviewHeight;
        const double shown = double(preview.Width) / preview.Height;
        QVERIFY2(std::abs(shown - wanted) <= std::max(wanted, 1.0) / std::min(preview.Width, preview.Height),
                 qPrintable(QString("%1 against %2").arg(shown).arg(wanted)));
        for (const latentra::PictureView* v : {w.Image1, w.Image3}) {
            QVERIFY(v->picture().width() <= view.width() && v->picture().height() <= view.height());
        }

        // A picture is stretched into the bounded preview; back at 16 x 11 the preview is as ever.
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn2Click();
        QCOMPARE(dialogs_->errors, QStringList{});
        QCOMPARE(w.Image1->picture().size(), QSize(preview.Width, preview.Height));
        w.Edit1->setText("16");
        w.Edit2->setText("11");
        w.Button1Click();
        QCOMPARE(QSize(w.previewBitmap().Width, w.previewBitmap().Height), QSize(300, 206));
        QCOMPARE(w.previewBitmap().Pixels.capacity(), std::size_t{300 * 206});
    }

    void anAllocationFailureIsReportedInPlainWords() {
        TForm1& w = open();
        w.Button1Click();
        dialogs_->onOpenPicture = [] { throw std::bad_alloc(); };
        w.BitBtn2Click();
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY2(!dialogs_->errors[0].contains("bad_alloc"), qPrintable(dialogs_->errors[0]));
        QVERIFY2(dialogs_->errors[0].contains("memory"), qPrintable(dialogs_->errors[0]));
        // The window stays usable.
        dialogs_->onOpenPicture = nullptr;
        dialogs_->pictureAnswers.push_back(kSampleDir + "/logo.bmp");
        w.BitBtn2Click();
        QVERIFY(w.BitBtn5->isEnabled());
    }

    // ---- settings at start and close

    void aReadOnlyProgramFolderGivesItsSettingsAndTheUserKeepsChanges() {
        // The program's folder holds a settings file but takes no new file; the user has none yet.
        const QString program = folder_->filePath("program");
        const QString config = folder_->filePath("config");
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(config));
        const QByteArray installed =
            " 1.55000000000000E+0001  2.00000000000000E+0000 5 7 2  2.40000000000000E+0003 1\r\n"
            "w\r\nc\r\nt\r\ne\r\nm\r\n";
        WriteAll(program + "/vemo10.ini", installed);
        const auto everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder_->path(), everyone | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(program, everyone));
        QVERIFY(QFile::setPermissions(config, everyone | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
        const QString userFile = config + "/latentra/vemo10.ini";

        // Permissions bind only an ordinary user: the window runs as one, in a child process.
        const int result = latentra::test::RunUnprivileged([&] {
            qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
            FakeDialogs dialogs;
            int code = 0;
            {
                TForm1 w(program, dialogs);
                if (!dialogs.errors.isEmpty()) return 10;
                if (w.Edit1->text() != "15.5" || w.ComboBox1->currentText() != "2400" || w.captionLanguage() != 1)
                    return 11;
                w.Edit1->setText("17");
                if (!w.close()) return 12;
                if (!dialogs.errors.isEmpty()) code = 13;
            }
            if (!ReadAll(userFile).startsWith(" 1.70000000000000E+0001  2.00000000000000E+0000 5 7 2 ")) return 14;
            if (!ReadAll(userFile).endsWith(" 1\r\nw\r\nc\r\nt\r\ne\r\nm\r\n")) return 15;
            // The next start reads the user's own file.
            FakeDialogs again;
            TForm1 next(program, again);
            if (next.Edit1->text() != "17") return 16;
            return code;
        });
        if (result == latentra::test::kCannotDropPrivileges) QSKIP("no ordinary user to run as");
        QCOMPARE(result, 0);
        QCOMPARE(ReadAll(program + "/vemo10.ini"), installed);
    }

    void aFailedSaveAtCloseOffersToRetryOrToCloseWithoutSaving_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("retry") << int(SaveFailureChoice::Retry) << true << true;
        QTest::newRow("close without saving") << int(SaveFailureChoice::CloseWithoutSaving) << true << false;
        QTest::newRow("keep the window open") << int(SaveFailureChoice::KeepOpen) << false << false;
    }

    void aFailedSaveAtCloseOffersToRetryOrToCloseWithoutSaving() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        TForm1& w = open();
        const QByteArray before = ReadAll(settingsPath());
        QVERIFY(!before.isEmpty());
        Type(w.Edit1, "15.5");
        // The program's folder goes away while the window is open: nothing can be written there.
        const QString moved = folder_->path() + ".away";
        QVERIFY(QDir().rename(folder_->path(), moved));
        dialogs_->saveFailureAnswers.push_back(SaveFailureChoice(answer));
        // The user puts the folder back before trying again.
        dialogs_->onSaveFailure = [&] { QVERIFY(QDir().rename(moved, folder_->path())); };
        QCOMPARE(w.close(), closes);
        QCOMPARE(dialogs_->saveFailureQuestions, 1);
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(ReadAll(settingsPath()).startsWith(" 1.55000000000000E+0001 ") == saved);
        if (!saved) QCOMPARE(ReadAll(settingsPath()), before);
        if (!closes) {
            // Still open, with the user's values: closing again saves them.
            QCOMPARE(w.Edit1->text(), "15.5");
            QVERIFY(w.close());
            QVERIFY(ReadAll(settingsPath()).startsWith(" 1.55000000000000E+0001 "));
        }
    }

    void theSaveFailureQuestionIsAskedInTheWindowsLanguage_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("retryText");
        QTest::newRow("English, retry") << true << "Retry" << int(SaveFailureChoice::Retry) << "&Retry";
        QTest::newRow("English, close") << true << "CloseWithoutSaving" << int(SaveFailureChoice::CloseWithoutSaving)
                                        << "&Retry";
        QTest::newRow("Chinese, keep") << false << "KeepOpen" << int(SaveFailureChoice::KeepOpen) << "重试(&R)";
        QTest::newRow("Chinese, Escape") << false << "" << int(SaveFailureChoice::KeepOpen) << "重试(&R)";
    }

    void theSaveFailureQuestionIsAskedInTheWindowsLanguage() {
        QFETCH(bool, english);
        QFETCH(QString, button);
        QFETCH(int, choice);
        QFETCH(QString, retryText);
        latentra::QtDialogs real;
        QString shownMessage, shownRetry;
        BoxAnswerer answerer([&](QMessageBox* box) {
            shownMessage = box->informativeText();
            if (auto* retry = box->findChild<QPushButton*>("Retry")) shownRetry = retry->text();
            if (button.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (auto* b = box->findChild<QPushButton*>(button)) {
                b->click();
            }
        });
        QCOMPARE(int(real.askAfterFailedSave("Disk full", english)), choice);
        QCOMPARE(shownMessage, "Disk full");
        QCOMPARE(shownRetry, retryText);
    }

    // ---- the decoder preview's window

    // 40 x 12 cells of 12 pixels, dot width 3; picture 1 a checkerboard, picture 2 (dots) bars.
    QWidget* openDecoderPreview(TForm1& w, bool dots) {
        w.Edit1->setText("1.016");
        w.Edit2->setText("0.3048");
        w.ComboBox1->setEditText("1200");
        w.Edit4->setText("12");
        w.Edit5->setText("3");
        w.Edit6->setText("3");
        w.Button1Click();
        if (dots) {
            dialogs_->pictureAnswers.push_back(MakeBlockPicture(folder_->filePath("bars.bmp"), {"#.#."}, 3));
            w.BitBtn3Click();
        }
        dialogs_->pictureAnswers.push_back(MakeBlockPicture(folder_->filePath("check.bmp"), {"#.", ".#"}, 3));
        w.BitBtn2Click();
        w.BitBtn6Click();
        if (!dialogs_->errors.isEmpty()) qWarning("%s", qPrintable(dialogs_->errors.join("; ")));
        return w.findChild<QWidget*>("DecoderPreview");
    }

    void theDecoderPreviewOpensOverTheWindowAndFollowsItsLanguage() {
        TForm1& w = openShown();
        w.move(w.pos() + QPoint(37, 23));  // anywhere but the screen's corner or centre
        QWidget* preview = openDecoderPreview(w, true);
        QVERIFY(preview != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        // Centred over the main window, as far as the screen allows.
        const QRect area = w.screen()->availableGeometry();
        QPoint expected = w.frameGeometry().center() - QPoint(preview->width() / 2, preview->height() / 2);
        expected.setX(std::clamp(expected.x(), area.left(), std::max(area.left(), area.right() + 1 - preview->width())));
        expected.setY(std::clamp(expected.y(), area.top(), std::max(area.top(), area.bottom() + 1 - preview->height())));
        const QPoint offset = preview->pos() - expected;
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QString("%1, %2").arg(offset.x()).arg(offset.y())));
        if (preview->width() <= area.width()) QVERIFY(area.contains(QRect(preview->pos(), preview->size())));

        const auto figures = [preview](int which) {
            auto* label = preview->findChild<QLabel*>(QString("Figures%1").arg(which));
            return label != nullptr ? label->text() : QString();
        };
        QCOMPARE(preview->windowTitle(), "解码预览");
        QVERIFY2(figures(1).startsWith("图1"), qPrintable(figures(1)));
        // The shortcut works from the preview, which is the active window now.
        QTRY_VERIFY_WITH_TIMEOUT(preview->isActiveWindow(), latentra::test::kWindowWait);
        QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.captionLanguage(), 1);
        QCOMPARE(preview->windowTitle(), "Decoder preview");
        QVERIFY2(figures(1).startsWith("Picture 1: contrast "), qPrintable(figures(1)));
        QVERIFY2(figures(2).startsWith("Picture 2: contrast "), qPrintable(figures(2)));
        // And from the main window.
        w.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(w.isActiveWindow(), latentra::test::kWindowWait);
        QTest::keyClick(w.Edit1, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.captionLanguage(), 0);
        QCOMPARE(preview->windowTitle(), "解码预览");
        QVERIFY2(figures(2).startsWith("图2"), qPrintable(figures(2)));
        // A preview opened in English stays with the window's language too.
        w.Chinese2Click();
        w.BitBtn6Click();
        QTRY_COMPARE_WITH_TIMEOUT(w.findChildren<QWidget*>("DecoderPreview").size(), 1, latentra::test::kWindowWait);
        preview = w.findChild<QWidget*>("DecoderPreview");
        QCOMPARE(preview->windowTitle(), "Decoder preview");
        w.Chinese2Click();
        QCOMPARE(preview->windowTitle(), "解码预览");
    }

    void dotModeViewsAreStretchedAsPlainAsTheirContrast() {
        TForm1& w = open();
        QWidget* preview = openDecoderPreview(w, true);
        QVERIFY(preview != nullptr);
        QCOMPARE(dialogs_->errors, QStringList{});
        for (int which : {1, 2}) {
            auto* view = preview->findChild<latentra::PictureView*>(QString("Reveal%1").arg(which));
            QVERIFY(view != nullptr);
            const QImage shown = view->picture();
            QCOMPARE(shown.size(), QSize(40, 12));
            // Darkness d = 1 - grey / 255 of the cells as shown.
            double sum = 0, squares = 0;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double d = 1 - qGray(shown.pixel(x, y)) / 255.0;
                    sum += d;
                    squares += d * d;
                }
            const double mean = sum / 480;
            const double spread = std::sqrt(std::max(0.0, squares / 480 - mean * mean));
            // The contrast is the spread of the film's ink over the artwork's mean ink; shown
            // with that mean as middle grey, the spread shows as half the contrast.
            auto* label = preview->findChild<QLabel*>(QString("Figures%1").arg(which));
            QVERIFY(label != nullptr);
            const QString text = label->text();
            const double contrast = text.section("对比度 ", 1).section("，", 0, 0).toDouble();
            QVERIFY2(contrast > 0.3, qPrintable(text));
            QVERIFY2(std::abs(spread - contrast / 2) <= 0.1 * contrast,
                     qPrintable(QString("spread %1, contrast %2").arg(spread).arg(contrast)));
            // The artwork's mean ink shows as about middle grey.
            QVERIFY2(mean > 0.3 && mean < 0.7, qPrintable(QString::number(mean)));
            // And the view says so, with its factor.
            auto* levels = preview->findChild<QLabel*>(QString("Levels%1").arg(which));
            QVERIFY(levels != nullptr);
            const double factor = levels->text().section("拉伸 ", 1).section(" ", 0, 0).toDouble();
            QVERIFY2(factor > 2, qPrintable(levels->text()));
        }
    }

    void lineModeViewsShowTheFilmAsItIs() {
        // Bars fill their half of the film plainly: the film's greys as they are, without a note.
        TForm1& w = open();
        QWidget* preview = openDecoderPreview(w, false);
        QVERIFY(preview != nullptr);
        QVERIFY(preview->findChild<QLabel*>("Levels1") == nullptr);
        QVERIFY(preview->findChild<QLabel*>("Figures1") != nullptr);
    }

    // ---- dialogs and boxes

    void thePictureDialogsPreviewLeavesTheFileListRoom_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("picture 1") << 1;
        QTest::newRow("picture 2") << 2;
    }

    void thePictureDialogsPreviewLeavesTheFileListRoom() {
        QFETCH(int, which);
        // A long name and a large file: the list's columns need their room.
        const QString big = folder_->filePath("a picture with a rather long file name, as designers name them.bmp");
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QVERIFY(picture.save(big, "BMP"));
        latentra::QtDialogs real;
        int listWidth = 0, columnsWidth = 0, previewWidth = 0;
        QStringList cut;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer.stop();
            auto* list = dialog->findChild<QTreeView*>("treeView");
            auto* preview = dialog->findChild<QLabel*>("PicturePreview");
            // The folder is read on a thread of its own: wait for its one file.
            QTRY_COMPARE_WITH_TIMEOUT(list != nullptr ? list->model()->rowCount(list->rootIndex()) : 0, 1, latentra::test::kWindowWait);
            QTest::qWait(50);
            if (list != nullptr && preview != nullptr) {
                listWidth = list->viewport()->width();
                columnsWidth = list->header()->length();
                previewWidth = preview->width();
                // Size, type and date each as wide as their text.
                for (int column = 1; column < list->header()->count(); ++column) {
                    if (list->header()->sectionSize(column) < static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column))
                        cut << list->model()->headerData(column, Qt::Horizontal).toString();
                }
            }
            dialog->reject();
        });
        timer.start();
        QVERIFY(!real.openPicture(which, folder_->path()).has_value());
        QVERIFY(previewWidth > 0);
        QCOMPARE(cut, QStringList{});
        // Every column in sight, without scrolling; a long name may be cut.
        QVERIFY2(columnsWidth <= listWidth, qPrintable(QString("%1 > %2").arg(columnsWidth).arg(listWidth)));
    }

    void messageBoxesAreWideEnoughForTheirTitles_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("the program's name") << "latentra";
        QTest::newRow("a long name") << "latentra, the security-printing designer of this office";
    }

    void messageBoxesAreWideEnoughForTheirTitles() {
        QFETCH(QString, title);
        const QString before = QApplication::applicationName();
        QApplication::setApplicationName(title);
        latentra::QtDialogs real;
        int width = 0, needed = 0;
        BoxAnswerer answerer([&](QMessageBox* box) {
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 100;
            box->done(0);
        });
        real.showError("Division by zero");
        QCOMPARE(answerer.boxes, 1);
        QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
        real.askAfterFailedSave("Disk full", true);
        QCOMPARE(answerer.boxes, 2);
        QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
        QApplication::setApplicationName(before);
    }

    // ---- the window's size

    void theWindowCannotBeShrunkUntilControlsHide() {
        TForm1& w = openShown();
        w.resize(300, 200);
        QTRY_VERIFY_WITH_TIMEOUT(w.width() > 300 && w.height() > 200, latentra::test::kWindowWait);
        const QRect inside = w.rect();
        const QRect bar = w.ProgressBar1->geometry();
        QCOMPARE(bar.bottom(), inside.bottom());
        for (QWidget* control : w.findChildren<QWidget*>()) {
            if (control->isWindow() || control == w.ProgressBar1 || control->parentWidget() != &w) continue;
            if (!control->isVisible()) continue;
            const QRect place = control->geometry();
            QVERIFY2(inside.contains(place), qPrintable(control->objectName()));
            QVERIFY2(!place.intersects(bar), qPrintable(control->objectName()));
        }
        for (const char* name : {"Button1", "BitBtn5", "BitBtn6", "Edit6"}) {
            auto* control = w.findChild<QWidget*>(name);
            QVERIFY(control != nullptr);
            const QRect place(control->mapTo(&w, QPoint(0, 0)), control->size());
            QVERIFY2(inside.contains(place), name);
        }
        // Larger is still free, as before.
        w.resize(1200, 800);
        QTRY_COMPARE_WITH_TIMEOUT(w.size(), QSize(1200, 800), latentra::test::kWindowWait);
    }

    // ---- the new dialogs in both languages and from the keyboard

    void theTextDialogSpeaksTheWindowsLanguage_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("Chinese") << false << "确定" << "取消";
        QTest::newRow("English") << true << "OK" << "Cancel";
    }

    void theTextDialogSpeaksTheWindowsLanguage() {
        QFETCH(bool, english);
        QFETCH(QString, ok);
        QFETCH(QString, cancel);
        latentra::QtDialogs real;
        QStringList buttons;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer.stop();
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) buttons << b->text().remove('&');
            // Typed and accepted from the keyboard: the text field has the focus, Tab reaches OK.
            if (auto* field = dialog->findChild<QPlainTextEdit*>()) {
                field->setFocus();
                field->selectAll();
                QTest::keyClicks(field, "COPY");
                QTest::keyClick(field, Qt::Key_Tab);
                QWidget* next = QApplication::focusWidget();
                if (next != nullptr && next != field) QTest::keyClick(next, Qt::Key_Space);
            }
            if (dialog->isVisible()) dialog->reject();
        });
        timer.start();
        const std::optional<QString> typed = real.typeText(1, "VOID", english);
        buttons.sort();
        QStringList expected{ok, cancel};
        expected.sort();
        QCOMPARE(buttons, expected);
        QCOMPARE(typed.value_or(QString()), "COPY");
    }

    void theSaveDialogsOutputFormIsChosenFromTheKeyboard_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("typeLabel");
        QTest::addColumn<QString>("accept");
        QTest::newRow("Chinese") << false << "文件类型：" << "保存(S)";
        QTest::newRow("English") << true << "Files of type:" << "Save";
    }

    void theSaveDialogsOutputFormIsChosenFromTheKeyboard() {
        QFETCH(bool, english);
        QFETCH(QString, typeLabel);
        QFETCH(QString, accept);
        latentra::QtDialogs real;
        QString shownTypeLabel, shownAccept;
        bool reachedTypes = false;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer.stop();
            shownTypeLabel = dialog->labelText(QFileDialog::FileType);
            shownAccept = dialog->labelText(QFileDialog::Accept).remove('&');
            // From the name field, Tab after Tab until the type box has the focus; Down picks the
            // next form; Enter saves.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            dialog->activateWindow();
            if (!QTest::qWaitForWindowActive(dialog)) qWarning("the save dialog is not active");
            dialog->findChild<QLineEdit*>("fileNameEdit")->setFocus();
            for (int i = 0; i < 12 && QApplication::focusWidget() != nullptr && QApplication::focusWidget() != types; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reachedTypes = types != nullptr && QApplication::focusWidget() == types;
            if (reachedTypes) {
                QTest::keyClick(types, Qt::Key_Down);
                QTest::keyClick(types, Qt::Key_Return);
            }
            if (dialog->isVisible()) dialog->reject();
        });
        timer.start();
        const auto chosen = real.saveArtwork("a-3.tif", folder_->path(), english);
        QVERIFY(reachedTypes);
        QCOMPARE(shownTypeLabel, typeLabel);
        QCOMPARE(shownAccept, accept);
        QVERIFY(chosen.has_value());
        QVERIFY(chosen->Format != nullptr);
        QCOMPARE(QString::fromUtf8(chosen->Format->Name.data(), qsizetype(chosen->Format->Name.size())),
                 "TIFF, CCITT Group 4");
        QCOMPARE(chosen->Path, folder_->filePath("a-3.tif"));
    }

    // The calibration chart's entry lives in the window's menu, which the Menu key opens over any
    // control without a menu of its own, and carries its shortcut.
    void theChartIsReachedFromTheKeyboardsMenuKeyInBothLanguages() {
        TForm1& w = openShown();
        w.Button1->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(w.Button1->hasFocus(), latentra::test::kWindowWait);
        for (const QString& caption : {QString::fromUtf8("校准图表..."), QString("Calibration chart...")}) {
            QStringList entries;
            QTimer::singleShot(50, this, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* a : menu->actions()) entries << a->text() + "\t" + a->shortcut().toString();
                    menu->close();
                }
            });
            // What the window system sends for the Menu key, to the widget with the focus.
            const QPoint middle = w.Button1->rect().center();
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, middle, w.Button1->mapToGlobal(middle));
            QApplication::sendEvent(w.Button1, &menuKey);
            QTRY_VERIFY_WITH_TIMEOUT(!entries.isEmpty(), latentra::test::kWindowWait);
            QVERIFY2(entries.contains(caption + "\tCtrl+Alt+R"), qPrintable(entries.join(" | ")));
            w.Chinese2Click();
        }
        w.Chinese2Click();
    }

    void thePictureDialogAndTheErrorBoxFollowTheWindowsLanguage() {
        // The window tells its dialogs its language at start and at every switch.
        WriteAll(settingsPath(), " 1.60000000000000E+0001  1.10000000000000E+0001 3 12 3  1.20000000000000E+0003 1\r\n");
        TForm1& w = open();
        QCOMPARE(dialogs_->languages, std::vector<bool>{true});
        w.Chinese2Click();
        QCOMPARE(dialogs_->languages, (std::vector<bool>{true, false}));

        latentra::QtDialogs real;
        for (const bool english : {false, true}) {
            real.setEnglish(english);
            QString lookIn, accept, firstFilter, ok;
            QTimer timer;
            timer.setInterval(10);
            connect(&timer, &QTimer::timeout, this, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal == nullptr || !modal->isVisible()) return;
                if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                    lookIn = dialog->labelText(QFileDialog::LookIn);
                    accept = dialog->labelText(QFileDialog::Accept).remove('&');
                    firstFilter = dialog->nameFilters().value(0).section(" (", 0, 0);
                    dialog->reject();
                } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    timer.stop();
                    if (QAbstractButton* b = box->buttons().value(0)) ok = b->text().remove('&');
                    box->done(0);
                }
            });
            timer.start();
            QVERIFY(!real.openPicture(1, folder_->path()).has_value());
            real.showError("Division by zero");
            QCOMPARE(lookIn, english ? "Look in:" : "查找范围：");
            QCOMPARE(accept, english ? "Open" : "打开(O)");
            QCOMPARE(firstFilter, english ? "Pictures" : "图片");
            QCOMPARE(ok, english ? "OK" : "确定");
        }
    }
};

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    WindowUseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_use_test.moc"
