// Qt's file dialogs, error box, beep and browser behind the window's dialog interface.
#include "app/dialogs.h"
#include "app/native_path.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTreeView>

#include "app/captions.h"
#include "export/artwork_format.h"
#include "engine/preview.h"
#include "pictures/picture_format.h"

namespace latentra {

namespace {

constexpr int kThumbnailSide = 160;

// A small picture of the selected file, sampled the way the preview is, so a picture of any
// size costs only the pixels shown. Anything unreadable gives no thumbnail.
QPixmap Thumbnail(const QString& path) {
    try {
        const std::filesystem::path file = NativePath(path);
        if (!std::filesystem::is_regular_file(file)) return {};
        // A picture without pixels of its own is drawn with its proportions inside the square.
        const std::unique_ptr<Picture> picture = OpenPicture(file,
                                                             {kThumbnailSide, kThumbnailSide, PictureFit::Contain});
        const double scale = std::min(static_cast<double>(kThumbnailSide) / picture->width(),
                                      static_cast<double>(kThumbnailSide) / picture->height());
        const int w = std::max(1, static_cast<int>(picture->width() * scale));
        const int h = std::max(1, static_cast<int>(picture->height() * scale));
        PreviewBitmap thumbnail;
        ResetPreview(thumbnail, w, h);
        StretchIntoPreview(*picture, thumbnail);
        QImage image(w, h, QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y) {
            std::copy_n(thumbnail.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w,
                        image.scanLine(y));
        }
        return QPixmap::fromImage(image);
    } catch (const std::exception&) {
        return {};
    }
}

// The preview pane takes its width from the file list, whose size, type and date columns then
// showed "265...MiB": once the folder is read each column gets the width of its contents, and the
// dialog grows by as much as the list then lacks (up to the screen's width).
class FileListRoom final : public QObject {
public:
    explicit FileListRoom(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {
        dialog->installEventFilter(this);
        if (auto* model = dialog->findChild<QFileSystemModel*>()) {
            connect(model, &QFileSystemModel::directoryLoaded, this, [this] { fit(); });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && event->type() == QEvent::Show) fit();
        return false;
    }

private:
    void fit() {
        auto* list = dialog_->findChild<QTreeView*>("treeView");
        if (list == nullptr || !dialog_->isVisible()) return;
        QHeaderView* header = list->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            const int wanted = std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column),
                                        header->sectionSizeHint(column));
            if (header->sectionSize(column) < wanted) header->resizeSection(column, wanted);
            others += header->sectionSize(column);
        }
        // The dialog grows until the names keep a useful width beside the other columns; the
        // splitter shares extra width with the side bar, so a few rounds settle it.
        const int widest = dialog_->screen() != nullptr ? dialog_->screen()->availableGeometry().width() : 4096;
        for (int round = 0; round < 4; ++round) {
            const int missing = kNameColumn + others - list->viewport()->width();
            const int width = std::min(dialog_->width() + std::max(missing, 0), widest);
            if (missing <= 0 || width <= dialog_->width()) break;
            dialog_->resize(width, dialog_->height());
            if (dialog_->layout() != nullptr) dialog_->layout()->activate();
        }
        // Long names are cut rather than the sizes and dates pushed out of sight.
        header->resizeSection(0, std::max(kNameColumn / 2, list->viewport()->width() - others));
    }

    static constexpr int kNameColumn = 240;
    QFileDialog* dialog_;
};

// A message box is as wide as its text needs, however long its title: with a short message the
// title bar cut "latentra" to "la...ra". Room for the title, the title bar's icon and buttons.
void WideEnoughForTitle(QMessageBox& box) {
    constexpr int kTitleBarExtras = 160;  // the window icon and three buttons of a title bar
    const int wanted = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarExtras;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // QMessageBox sizes itself from its layout as it shows, ignoring a minimum width.
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
}

}  // namespace

std::optional<QString> QtDialogs::openPicture(int which, const QString& startDirectory) {
    QFileDialog dialog(parent_);
    dialog.setObjectName(which == 1 ? "OpenPictureDialog1" : "OpenPictureDialog2");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(PictureNameFilters(english_));
    dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8(captions::kSaveLookIn.in(english_)));
    dialog.setLabelText(QFileDialog::FileName, QString::fromUtf8(captions::kSaveFileName.in(english_)));
    dialog.setLabelText(QFileDialog::FileType, QString::fromUtf8(captions::kSaveFileType.in(english_)));
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(captions::kOpenAccept.in(english_)));
    dialog.setLabelText(QFileDialog::Reject, QString::fromUtf8(captions::kDialogCancel.in(english_)));
    dialog.setDefaultSuffix("bmp");
    dialog.setDirectory(startDirectory);
    dialog.setSizeGripEnabled(true);

    auto* preview = new QLabel(&dialog);
    preview->setObjectName("PicturePreview");
    preview->setFixedSize(kThumbnailSide + 8, kThumbnailSide + 8);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->setPixmap(Thumbnail(path)); });
    new FileListRoom(&dialog);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDialogs::typeText(int which, const QString& current, bool english) {
    QInputDialog dialog(parent_);
    dialog.setObjectName(QString("TextDialog%1").arg(which));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setWindowTitle(QString::fromUtf8(captions::kTypeTextTitle.in(english)).arg(which));
    dialog.setLabelText(QString::fromUtf8(captions::kTypeTextLabel.in(english)));
    dialog.setOkButtonText(QString::fromUtf8(captions::kDialogOk.in(english)));
    dialog.setCancelButtonText(QString::fromUtf8(captions::kDialogCancel.in(english)));
    dialog.setTextValue(current);
    // Enter starts a new line of the text, so Tab must reach OK rather than type a tab.
    for (QPlainTextEdit* field : dialog.findChildren<QPlainTextEdit*>()) field->setTabChangesFocus(true);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<ArtworkTarget> QtDialogs::saveArtwork(const QString& proposedName, const QString& startDirectory,
                                                    bool english) {
    QFileDialog dialog(parent_);
    dialog.setObjectName("SaveDialog1");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = SaveNameFilters(english);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.constFirst());
    dialog.setDirectory(startDirectory);
    dialog.selectFile(proposedName);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8(captions::kSaveLookIn.in(english)));
    dialog.setLabelText(QFileDialog::FileName, QString::fromUtf8(captions::kSaveFileName.in(english)));
    dialog.setLabelText(QFileDialog::FileType, QString::fromUtf8(captions::kSaveFileType.in(english)));
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(captions::kSaveAccept.in(english)));
    dialog.setLabelText(QFileDialog::Reject, QString::fromUtf8(captions::kDialogCancel.in(english)));
    // Choosing another type keeps the name typed so far and gives it that type's extension.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (name != nullptr && !name->text().isEmpty()) name->setText(WithSaveExtension(name->text(), filters.indexOf(filter)));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const qsizetype chosen = std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()));
    return ArtworkTarget{WithSaveExtension(dialog.selectedFiles().constFirst(), chosen), &SaveFilterFormat(chosen)};
}

void QtDialogs::setEnglish(bool english) {
    english_ = english;
    if (english) {
        QCoreApplication::removeTranslator(&qtTexts_);
        return;
    }
    // Without Qt's translations installed its own texts stay English; the window's are still Chinese.
    if (qtTexts_.isEmpty() &&
        !qtTexts_.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(&qtTexts_);
}

void QtDialogs::showError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok, parent_);
    box.button(QMessageBox::Ok)->setText(QString::fromUtf8(captions::kDialogOk.in(english_)));
    WideEnoughForTitle(box);
    box.exec();
}

Dialogs::SaveFailureChoice QtDialogs::askAfterFailedSave(const QString& message, bool english) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(),
                    QString::fromUtf8(captions::kSaveFailed.in(english)), QMessageBox::NoButton, parent_);
    box.setObjectName("SaveFailedBox");
    box.setInformativeText(message);
    QPushButton* retry = box.addButton(QString::fromUtf8(captions::kSaveRetry.in(english)), QMessageBox::AcceptRole);
    QPushButton* discard =
        box.addButton(QString::fromUtf8(captions::kSaveDiscard.in(english)), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QString::fromUtf8(captions::kSaveKeepOpen.in(english)), QMessageBox::RejectRole);
    retry->setObjectName("Retry");
    discard->setObjectName("CloseWithoutSaving");
    keep->setObjectName("KeepOpen");
    // Enter tries again; Escape keeps the window and the changes.
    box.setDefaultButton(retry);
    box.setEscapeButton(keep);
    WideEnoughForTitle(box);
    box.exec();
    if (box.clickedButton() == retry) return SaveFailureChoice::Retry;
    if (box.clickedButton() == discard) return SaveFailureChoice::CloseWithoutSaving;
    return SaveFailureChoice::KeepOpen;
}

void QtDialogs::beep() { QApplication::beep(); }

void QtDialogs::openWebPage(const QUrl& address) { QDesktopServices::openUrl(address); }

QStringList PictureNameFilters(bool english) {
    QStringList all;
    QStringList filters;
    for (const PictureFormat& format : PictureFormats()) {
        QStringList patterns;
        for (const std::string_view suffix : format.Suffixes)
            patterns << "*." + QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()));
        all << patterns;
        filters << QString::fromUtf8(format.Name.data(), static_cast<qsizetype>(format.Name.size())) + " (" +
                       patterns.join(' ') + ")";
    }
    filters.prepend(QString::fromUtf8(captions::kAllPictures.in(english)) + " (" + all.join(' ') + ")");
    return filters;
}

QStringList SaveNameFilters(bool english) {
    QStringList filters;
    for (const captions::Texts& text : {captions::kSaveAsTiff, captions::kSaveAsTiffGroup4, captions::kSaveAsPdf}) {
        filters << QString::fromUtf8(text.in(english));
    }
    return filters;
}

const ArtworkFormat& SaveFilterFormat(qsizetype filter) {
    if (filter == 1) return FindArtworkFormat(Container::Tiff, Compression::Group4);
    if (filter == 2) return FindArtworkFormat(Container::Pdf, Compression::Deflate);
    return PlainTiffFormat();
}

QString WithSaveExtension(const QString& path, qsizetype filter) {
    const bool pdf = SaveFilterFormat(filter).Kind == Container::Pdf;
    const QString suffix = pdf ? ".pdf" : ".tif";
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    if (pdf ? extension == "pdf" : (extension == "tif" || extension == "tiff")) return path;
    if (extension == "pdf" || extension == "tif" || extension == "tiff") {
        return path.left(path.size() - info.suffix().size() - 1) + suffix;
    }
    return path + suffix;
}

QString WithTiffExtension(const QString& path) {
    if (path.endsWith(".tif", Qt::CaseInsensitive) || path.endsWith(".tiff", Qt::CaseInsensitive)) return path;
    return path + ".tif";
}

}  // namespace latentra
