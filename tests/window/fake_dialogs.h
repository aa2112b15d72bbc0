// Dialogs that answer from a script and remember what the window asked and showed.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/dialogs.h"

namespace latentra {

class FakeDialogs final : public Dialogs {
public:
    struct PictureRequest {
        int which;
        QString startDirectory;
    };

    // Answers in order; when none is left the dialog is cancelled.
    std::deque<std::optional<QString>> pictureAnswers;
    std::deque<std::optional<QString>> textAnswers;
    struct TextRequest {
        int which;
        QString current;
        bool english;
    };
    std::vector<TextRequest> textRequests;
    std::deque<std::optional<QString>> saveAnswers;

    std::vector<PictureRequest> pictureRequests;
    QStringList proposedNames;
    QStringList saveDirectories;  // where each save dialog opened
    QStringList errors;
    std::vector<QUrl> pages;
    int beeps = 0;
    std::function<void()> onBeep;
    std::function<void()> onSave;  // as the save dialog closes
    std::function<void()> onOpenPicture;  // as a picture dialog closes

    std::optional<QString> openPicture(int which, const QString& startDirectory) override {
        pictureRequests.push_back({which, startDirectory});
        if (onOpenPicture) onOpenPicture();
        return next(pictureAnswers);
    }
    // The form of each answered save, by the dialog's file type (0 the plain TIFF, the default).
    std::deque<qsizetype> saveFilters;
    std::vector<bool> saveInEnglish;
    std::optional<QString> typeText(int which, const QString& current, bool english) override {
        textRequests.push_back({which, current, english});
        return next(textAnswers);
    }
    std::optional<ArtworkTarget> saveArtwork(const QString& proposedName, const QString& startDirectory,
                                             bool english) override {
        proposedNames << proposedName;
        saveDirectories << startDirectory;
        saveInEnglish.push_back(english);
        if (onSave) onSave();
        const std::optional<QString> path = next(saveAnswers);
        const qsizetype filter = saveFilters.empty() ? 0 : saveFilters.front();
        if (!saveFilters.empty()) saveFilters.pop_front();
        if (!path) return std::nullopt;
        return ArtworkTarget{*path, &SaveFilterFormat(filter)};
    }
    void showError(const QString& message) override { errors << message; }

    std::vector<bool> languages;  // every language the window told, in order (true: English)
    void setEnglish(bool english) override { languages.push_back(english); }

    // A settings file that could not be written at close: the message is shown as an error, the
    // answers come in order, and without one the window closes without saving.
    std::deque<SaveFailureChoice> saveFailureAnswers;
    std::function<void()> onSaveFailure;
    int saveFailureQuestions = 0;
    SaveFailureChoice askAfterFailedSave(const QString& message, bool /*english*/) override {
        errors << message;
        ++saveFailureQuestions;
        if (onSaveFailure) onSaveFailure();
        if (saveFailureAnswers.empty()) return SaveFailureChoice::CloseWithoutSaving;
        const SaveFailureChoice answer = saveFailureAnswers.front();
        saveFailureAnswers.pop_front();
        return answer;
    }
    void beep() override {
        ++beeps;
        if (onBeep) onBeep();
    }
    void openWebPage(const QUrl& address) override { pages.push_back(address); }

private:
    static std::optional<QString> next(std::deque<std::optional<QString>>& answers) {
        if (answers.empty() || !answers.front().has_value()) {
            if (!answers.empty()) answers.pop_front();
            return std::nullopt;
        }
        const QString answer = *answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace latentra
