// The window's conversations with the user that tests must be able to answer: the file
// dialogs, the error box, the beep and the web browser. The program uses Qt's own.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

class QWidget;

namespace latentra {

struct ArtworkFormat;

// What the save dialog gives: the file and the output form its file type chose.
struct ArtworkTarget {
    QString Path;
    const ArtworkFormat* Format = nullptr;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The picture dialog for picture `which` (1 or 2), opened in `startDirectory`; the chosen
    // file's full path, or nothing when the user cancels.
    virtual std::optional<QString> openPicture(int which, const QString& startDirectory) = 0;

    // Asks for a text to hide instead of picture `which` (1 or 2), showing `current`; lines are
    // separated by '\n'. Nothing when the user cancels. Its texts in English when `english`.
    virtual std::optional<QString> typeText(int which, const QString& current, bool english) = 0;

    // The save dialog for the artwork, opened in `startDirectory` and proposing `proposedName`,
    // its file types named in English or Chinese (SaveNameFilters): the full path with the chosen
    // type's extension in place of another's or appended when the user left it out, and the
    // chosen type's output form; nothing when cancelled. An existing file is chosen without a
    // question: the export replaces it.
    virtual std::optional<ArtworkTarget> saveArtwork(const QString& proposedName, const QString& startDirectory,
                                                     bool english) = 0;

    // The standard error box, showing `message` exactly.
    virtual void showError(const QString& message) = 0;

    // The settings could not be written as the window closes: shows `message` and asks whether to
    // try again, to close without saving or to keep the window open, in English or in Chinese.
    // Without a question of its own it shows the error and closes without saving.
    enum class SaveFailureChoice { Retry, CloseWithoutSaving, KeepOpen };
    virtual SaveFailureChoice askAfterFailedSave(const QString& message, bool english) {
        static_cast<void>(english);
        showError(message);
        return SaveFailureChoice::CloseWithoutSaving;
    }

    // The window's language (true: English), for the dialogs that are not told it when asked.
    virtual void setEnglish(bool english) { static_cast<void>(english); }

    virtual void beep() = 0;

    // Starts the web browser; a failure is ignored.
    virtual void openWebPage(const QUrl& address) = 0;
};

// The real dialogs, parented to the main window.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    std::optional<QString> openPicture(int which, const QString& startDirectory) override;
    std::optional<QString> typeText(int which, const QString& current, bool english) override;
    std::optional<ArtworkTarget> saveArtwork(const QString& proposedName, const QString& startDirectory,
                                             bool english) override;
    void showError(const QString& message) override;
    SaveFailureChoice askAfterFailedSave(const QString& message, bool english) override;
    // Also puts Qt's own texts (a file list's headers, an edit field's menu) in the same language.
    void setEnglish(bool english) override;
    void beep() override;
    void openWebPage(const QUrl& address) override;

private:
    QWidget* parent_;
    bool english_ = true;  // until the window tells its own
    QTranslator qtTexts_;  // Qt's Chinese texts, installed while the window speaks Chinese
};

// The picture dialogs' filters: every readable format first, then one per format, as the
// table of picture formats lists them ("Pictures (*.bmp *.png ...)", "BMP (*.bmp)", ...).
QStringList PictureNameFilters(bool english = true);

// Completes a file name typed without the TIFF extension.
QString WithTiffExtension(const QString& path);

// The save dialog's file types: "TIFF (*.tif)" (the plain file, the default), "TIFF, CCITT Group 4
// (*.tif)" and "PDF (*.pdf)", or their Chinese names; and the output form of each, by position.
QStringList SaveNameFilters(bool english);
const ArtworkFormat& SaveFilterFormat(qsizetype filter);
// `path` with the extension of file type `filter`: kept when it has it (".tif", ".tiff" or
// ".pdf"), put in place of the other type's, appended otherwise.
QString WithSaveExtension(const QString& path, qsizetype filter);

}  // namespace latentra
