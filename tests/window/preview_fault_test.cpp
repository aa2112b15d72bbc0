// The decoder preview of a dot-mode artwork assesses picture 2 as printed on a thread of its own;
// a failure there (memory running out on that thread alone) reaches the user as a message, the
// window takes input again and the next preview is whole. This program replaces the global
// operator new so that, while armed, allocations fail on that thread only.
#include <sys/prctl.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "app/main_window.h"
#include "export/decoder_preview.h"
#include "tests/window/fake_dialogs.h"
#include "tests/window/window_pictures.h"

namespace {

std::atomic<bool> gFailOnSideThread{false};
std::atomic<int> gFailed{0};

bool OnSideThread() {
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, latentra::kPreviewSideThreadName) == 0;
}

}  // namespace

// Every form of plain new and delete, so that the sanitizers' own never meet memory from these.
void* operator new(std::size_t size) {
    if (gFailOnSideThread.load(std::memory_order_relaxed) && OnSideThread()) {
        ++gFailed;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

using latentra::FakeDialogs;
using latentra::test::MakeDisc;
using latentra::test::MakeSquare;
using latentra::TForm1;

class PreviewFaultTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QLocale::setDefault(QLocale::c());
        gFailOnSideThread = false;
        gFailed = 0;
    }

    void cleanup() { gFailOnSideThread = false; }

    void aFailureOnTheSecondAssessmentsThreadIsShownAndTheWindowStaysUsable() {
        if (std::thread::hardware_concurrency() < 2) QSKIP("with one core the second assessment runs in turn with the rest");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FakeDialogs dialogs;
        TForm1 w(folder.path(), dialogs);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // A 1.27 cm square at 4800 dpi, 200 x 200 cells of 12 pixels; picture 2 makes it dot mode.
        w.Edit1->setText("1.27");
        w.Edit2->setText("1.27");
        w.ComboBox1->setEditText("4800");
        w.Edit4->setText("12");
        w.Edit5->setText("3");
        w.Edit6->setText("3");
        w.Button1Click();
        dialogs.pictureAnswers.push_back(MakeDisc(folder.filePath("disc.bmp")));
        w.BitBtn2Click();
        dialogs.pictureAnswers.push_back(MakeSquare(folder.filePath("square.bmp")));
        w.BitBtn3Click();
        QCOMPARE(dialogs.errors, QStringList{});

        gFailOnSideThread = true;
        w.BitBtn6Click();
        gFailOnSideThread = false;
        QVERIFY(gFailed > 0);
        QCOMPARE(dialogs.errors, QStringList{"Not enough memory for this step at this size of artwork; choose a "
                                             "smaller size or resolution"});
        QCOMPARE(w.findChild<QWidget*>("DecoderPreview"), nullptr);

        // The window takes input again: its buttons are enabled and the same preview now opens,
        // with picture 2's figure as printed.
        for (QPushButton* button : {w.BitBtn2, w.BitBtn3, w.BitBtn5, w.BitBtn6}) QVERIFY(button->isEnabled());
        w.BitBtn6Click();
        QCOMPARE(dialogs.errors.size(), 1);
        QWidget* preview = w.findChild<QWidget*>("DecoderPreview");
        QVERIFY(preview != nullptr);
        QVERIFY(preview->findChild<QWidget*>("Reveal2") != nullptr);
        auto* printed = preview->findChild<QLabel*>("PrintedFigures");
        QVERIFY(printed != nullptr);
        QVERIFY2(printed->text().contains("（图2）"), qPrintable(printed->text()));
    }
};

QTEST_MAIN(PreviewFaultTest)
#include "preview_fault_test.moc"
