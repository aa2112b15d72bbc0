// The real Qt dialogs behind the window's dialog interface, answered while they are open.
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/dialogs.h"
#include "export/artwork_format.h"

namespace {

// Types a file name into the dialog's name field, as the user does before pressing OK.
void TypeName(QFileDialog* dialog, const QString& name) {
    // This is the object name Qt gives the field in its own file dialog; a platform's native
    // dialog has no such child. A failed check here leaves this helper but not the caller.
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(field != nullptr);
    field->setText(name);
}

// Runs `answer` on the next modal dialog once it is open (while exec() waits for the user).
template <typename Dialog>
void WhenOpen(std::function<void(Dialog*)> answer) {
    // Call this before the function that opens the dialog, because that function blocks. The timer
    // then fires inside the dialog's own event loop. The answer is copied into the connection,
    // since WhenOpen has returned by then, while locals it captures by reference live on in the
    // blocked test.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // With no modal dialog open, or one of another type, the cast gives null and the timer
        // tries again 10 ms later.
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Stopped before the answer runs, so that an answer which processes events is not started
        // twice. Deletion is deferred because this lambda belongs to a connection of the timer
        // that is calling it. One call therefore serves one dialog.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

}  // namespace

// Tests arm an answer with WhenOpen, call the blocking dialog function, and check afterwards what
// the answer copied out. The checks stand outside the answer because a failed QVERIFY inside it
// would leave the lambda and not the test.
class QtDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void pictureDialogOpensInTheSampleFolderWithAPreview_data() {
        QTest::addColumn<int>("which");
        // The number must come back in the dialog's object name, which tells the two picture
        // dialogs apart.
        QTest::newRow("picture 1") << 1;
        QTest::newRow("picture 2") << 2;
    }

    void pictureDialogOpensInTheSampleFolderWithAPreview() {
        QFETCH(int, which);
        QTemporaryDir folder;
        // At 40 x 20 the picture is twice as wide as high, so the preview size checked below also
        // shows that the proportions are kept.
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
            // Setting the name field's text selects nothing in the file list, so the signal that a
            // selection would give is sent by hand. The preview is filled in response to it.
            emit dialog->currentChanged(path);
            const auto* preview = dialog->findChild<QLabel*>("PicturePreview");
            // 40 x 20 enlarged four times is 160 x 80, so small pictures are scaled up to the
            // preview.
            previewShown = preview != nullptr && !preview->pixmap().isNull() &&
                           preview->pixmap().width() == 160 && preview->pixmap().height() == 80;
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual and still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        const std::optional<QString> chosen = dialogs.openPicture(which, folder.path());
        // A dialog that gave nothing compares as an empty path, which fails here with both values
        // printed.
        QCOMPARE(chosen.value_or(QString()), path);
        QCOMPARE(seenName, QString("OpenPictureDialog%1").arg(which));
        QCOMPARE(seenDirectory, QDir(folder.path()).absolutePath());
        QCOMPARE(seenFilters, (QStringList{"Pictures (*.bmp *.png *.tif *.tiff *.jpg *.jpeg *.svg)", "BMP (*.bmp)", "PNG (*.png)",
                                            "TIFF (*.tif *.tiff)", "JPEG (*.jpg *.jpeg)", "SVG (*.svg)"}));
        QVERIFY(previewShown);
    }

    // A picture of every format shows its thumbnail, whatever its name says.
    void everyFormatShowsItsThumbnail_data() {
        QTest::addColumn<QString>("format");
        // Apart from SVG, which the test writes itself, the format is the name handed to QImage's
        // writer.
        QTest::newRow("PNG") << "PNG";
        QTest::newRow("JPEG") << "JPG";
        QTest::newRow("SVG") << "SVG";
    }

    void everyFormatShowsItsThumbnail() {
        QFETCH(QString, format);
        QTemporaryDir folder;
        // The extension fits none of the formats, so the preview has to recognise the picture by
        // its content.
        const QString path = folder.filePath("picture.dat");
        if (format == "SVG") {
            QFile svg(path);
            QVERIFY(svg.open(QIODevice::WriteOnly));
            // QImage does not write SVG, so the same picture is written as text: a rectangle,
            // black by default, over the left 20 of 40 units. The right half is left unpainted.
            svg.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 20'>"
                      "<rect x='0' y='0' width='20' height='20'/></svg>");
        } else {
            QImage picture(40, 20, QImage::Format_RGB32);
            picture.fill(Qt::white);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x) picture.setPixel(x, y, qRgb(0, 0, 0));
            // The format is passed explicitly because QImage would otherwise choose it by the
            // extension.
            QVERIFY(picture.save(path, qPrintable(format)));
        }
        latentra::QtDialogs dialogs;
        QImage shown;
        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            emit dialog->currentChanged(path);
            const auto* preview = dialog->findChild<QLabel*>("PicturePreview");
            // Copied out while the dialog is open, since the label goes with it.
            if (preview != nullptr) shown = preview->pixmap().toImage();
            dialog->reject();
        });
        dialogs.openPicture(1, folder.path());
        // If no preview was found, the image is still null with a size of 0 x 0, and the test
        // stops here before reading pixels.
        QCOMPARE(shown.size(), QSize(160, 80));
        // Black on the left half, white on the right.
        QVERIFY(qGray(shown.pixel(40, 40)) < 64);
        // The points at x = 40 and x = 120 are the middles of the two halves, away from the edge
        // that JPEG blurs, and the limits leave room for its losses. For the SVG, this also
        // requires unpainted areas to appear on a light ground.
        QVERIFY(qGray(shown.pixel(120, 40)) > 192);
    }

    void textDialogAsksInTheWindowsLanguageForSeveralLines_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        // The title carries the number of the picture the text is for, so the call below must pass
        // 2.
        QTest::newRow("Chinese") << false << "文字图 2" << "要隐藏的文字（可分多行）：";
        QTest::newRow("English") << true << "Text for picture 2" << "The text to hide (one or more lines):";
    }

    void textDialogAsksInTheWindowsLanguageForSeveralLines() {
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, label);
        latentra::QtDialogs dialogs;
        QString seenTitle, seenLabel, seenText, seenName;
        bool lines = false;
        WhenOpen<QInputDialog>([&](QInputDialog* dialog) {
            seenName = dialog->objectName();
            seenTitle = dialog->windowTitle();
            seenLabel = dialog->labelText();
            seenText = dialog->textValue();
            // QInputDialog has a plain text edit when it is set up for several lines; its one-line
            // form uses a QLineEdit instead.
            auto* edit = dialog->findChild<QPlainTextEdit*>();
            lines = edit != nullptr;
            if (edit != nullptr) {
                // The proposed text is selected first, so the typed word replaces COPY.
                edit->selectAll();
                QTest::keyClicks(edit, "VOID");
                // Return must start a new line here and not close the dialog; the expected result
                // has the line break between the two words.
                QTest::keyClick(edit, Qt::Key_Return);
                edit->insertPlainText("作废");  // as an input method gives it
            }
            dialog->accept();
        });
        const std::optional<QString> typed = dialogs.typeText(2, "COPY", english);
        QCOMPARE(seenName, QString("TextDialog2"));
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenLabel, label);
        QCOMPARE(seenText, QString("COPY"));
        QVERIFY(lines);
        QCOMPARE(typed.value_or(QString()), QString("VOID\n作废"));
        WhenOpen<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
        // Cancelling gives no value at all, which callers can tell apart from an empty text, even
        // though a text was proposed.
        QVERIFY(!dialogs.typeText(1, "COPY", english).has_value());
    }

    void cancelledDialogsGiveNothing() {
        latentra::QtDialogs dialogs;
        WhenOpen<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(!dialogs.openPicture(1, QDir::tempPath()).has_value());
        // The first answer was used up by the first dialog, so the second dialog needs one of its
        // own.
        WhenOpen<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(!dialogs.saveArtwork("a.tif", QDir::tempPath(), true).has_value());
    }

    void saveDialogProposesTheNameAndReplacesWithoutAsking() {
        QTemporaryDir folder;
        // The file has to exist before the dialog opens, otherwise accepting its name would not
        // touch the question of replacing.
        QFile existing(folder.filePath("old.tif"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        latentra::QtDialogs dialogs;
        QString proposed;
        QString seenDirectory;
        // Starts at the value that fails, so an answer that never ran cannot pass the check below.
        bool asksBeforeReplacing = true;
        QStringList filters;
        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            const auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // Read before TypeName puts another name in the field.
            proposed = name != nullptr ? name->text() : QString();
            seenDirectory = dialog->directory().absolutePath();
            asksBeforeReplacing = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            filters = dialog->nameFilters();
            TypeName(dialog, folder.filePath("old.tif"));
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        const auto chosen = dialogs.saveArtwork("160x110mm1200dpi-3-12-3-Z-3.tif", folder.path(), true);
        QVERIFY(chosen.has_value());
        QCOMPARE(chosen->Path, folder.filePath("old.tif"));
        // Compares addresses: the target must point to the very format object that
        // PlainTiffFormat() returns, not to an equal copy.
        QCOMPARE(chosen->Format, &latentra::PlainTiffFormat());
        QCOMPARE(proposed, "160x110mm1200dpi-3-12-3-Z-3.tif");
        QCOMPARE(seenDirectory, QDir(folder.path()).absolutePath());
        QVERIFY(!asksBeforeReplacing);
        QCOMPARE(filters, (QStringList{"TIFF (*.tif)", "TIFF, CCITT Group 4 (*.tif)", "PDF (*.pdf)"}));

        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            // A name typed without an extension gets that of the selected type, here the first
            // one, so "typed" comes back as "typed.tif".
            TypeName(dialog, folder.filePath("typed"));
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the choice as OK does
        });
        QCOMPARE(dialogs.saveArtwork("x.tif", folder.path(), true).value_or(latentra::ArtworkTarget{}).Path,
                 folder.filePath("typed.tif"));
    }

    void saveDialogTypeChoosesTheFormAndTheExtension_data() {
        QTest::addColumn<bool>("english");
        // An index into the type list: 0 is plain TIFF, 1 is TIFF with Group 4 and 2 is PDF. The
        // first two share the extension .tif, so the form cannot be told from the file name.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("typed");     // empty: the proposed name is kept
        QTest::addColumn<QString>("shown");     // the name field after the type is chosen
        QTest::addColumn<QString>("returned");
        QTest::addColumn<QString>("form");
        QTest::newRow("plain") << true << 0 << "" << "a-3.tif" << "a-3.tif" << "TIFF";
        QTest::newRow("group 4 keeps .tif") << true << 1 << "" << "a-3.tif" << "a-3.tif" << "TIFF, CCITT Group 4";
        QTest::newRow("pdf replaces .tif") << true << 2 << "" << "a-3.pdf" << "a-3.pdf" << "PDF";
        QTest::newRow("chinese pdf") << false << 2 << "" << "a-3.pdf" << "a-3.pdf" << "PDF";
        QTest::newRow("typed without extension") << true << 2 << "mine" << "mine.pdf" << "mine.pdf" << "PDF";
        // The extension is recognised in capitals too: mine.PDF becomes mine.tif and not
        // mine.PDF.tif.
        QTest::newRow("pdf name as tiff") << true << 0 << "mine.PDF" << "mine.tif" << "mine.tif" << "TIFF";
    }

    void saveDialogTypeChoosesTheFormAndTheExtension() {
        QFETCH(bool, english);
        QFETCH(int, filter);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, returned);
        QFETCH(QString, form);
        QTemporaryDir folder;
        latentra::QtDialogs dialogs;
        QStringList filters;
        QString afterChoice;
        WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            // The name goes in before the type is chosen, because choosing the type is what must
            // change its extension.
            if (!typed.isEmpty()) TypeName(dialog, typed);
            // As the user picks a type from the list.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            QVERIFY(types != nullptr);
            // Changing the index from code does not emit the signals that stand for a user's
            // choice, so both are emitted by hand after it.
            types->setCurrentIndex(filter);
            emit types->activated(filter);
            emit types->textActivated(types->itemText(filter));
            // Read before accepting, so that the name the user sees and the path returned are
            // checked separately.
            afterChoice = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            static_cast<QDialog*>(dialog)->accept();
        });
        const auto chosen = dialogs.saveArtwork("a-3.tif", folder.path(), english);
        QCOMPARE(filters, latentra::SaveNameFilters(english));
        // The comparison above takes its expected list from SaveNameFilters itself; this one pins
        // the Chinese wording.
        if (!english) QCOMPARE(filters.at(1), QString::fromUtf8("TIFF，CCITT 第四类压缩 (*.tif)"));
        QCOMPARE(afterChoice, shown);
        QVERIFY(chosen.has_value());
        QCOMPARE(chosen->Path, folder.filePath(returned));
        // The name is converted with its length, so nothing here relies on a terminating zero.
        QCOMPARE(QString::fromUtf8(chosen->Format->Name.data(), chosen->Format->Name.size()), form);
    }

    // Qt's own texts in a dialog (the file list's headers, a name field's menu) follow the window's
    // language, and go back to English when the window does.
    void qtsOwnTextsFollowTheWindowsLanguage() {
        // One object serves the three calls below, so the language is switched on dialogs that
        // have already been used.
        latentra::QtDialogs dialogs;
        const auto seen = [&](bool english) {
            dialogs.setEnglish(english);
            QStringList texts;
            WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
                const auto* list = dialog->findChild<QTreeView*>("treeView");
                // Section 0 is the file list's name column, whose heading comes from Qt's own
                // translations.
                if (list != nullptr) texts << list->model()->headerData(0, Qt::Horizontal).toString();
                if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                    // The menu belongs to the caller, and the unique_ptr deletes it before the
                    // dialog closes.
                    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
                    // An action's text may carry its shortcut after a tab; the part before it is
                    // kept, so "&Undo" and a tab with Ctrl+Z gives "&Undo".
                    texts << menu->actions().value(0)->text().section(QLatin1Char('\t'), 0, 0);
                }
                dialog->reject();
            });
            static_cast<void>(dialogs.openPicture(1, QDir::tempPath()));
            return texts;
        };
        QCOMPARE(seen(true), (QStringList{"Name", "&Undo"}));
        const QStringList chinese = seen(false);
        // A text is added only when its widget was found, so the count is checked before the
        // entries are read.
        QCOMPARE(chinese.size(), 2);
        QCOMPARE(chinese.at(0), QString::fromUtf8("名称"));
        // Just the first character is compared, which leaves the rest of Qt's translation and its
        // mnemonic free to vary.
        QVERIFY2(chinese.at(1).startsWith(QString::fromUtf8("撤")), qPrintable(chinese.at(1)));
        // Back in English, the texts must be the first ones again, so nothing of the Chinese
        // translation may stay in force.
        QCOMPARE(seen(true), (QStringList{"Name", "&Undo"}));
    }

    void errorBoxShowsTheMessageExactly() {
        latentra::QtDialogs dialogs;
        QString text;
        // Starts as no icon, so a box that was never seen cannot pass as critical.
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

// There is no QTEST_MAIN here, so the caller must have created the QApplication that these widgets
// need. The result is qExec's: 0 when the tests passed, otherwise not 0.
int RunQtDialogsTests(int argc, char* argv[]) {
    QtDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_dialogs_test.moc"
