// A window of its own showing what a decoder film laid over the printed artwork would reveal:
// picture 1 (and, in dot mode, picture 2), one grey value per cell, enlarged, with the contrast.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "export/decoder_preview.h"

class QWidget;

namespace latentra {

// How the decoder preview's window is made and captioned.
struct DecoderWindowTexts {
    QString chineseTitle;
    QString englishTitle;
    bool english = false;  // the language it opens in
};

// The print conditions shown with a preview assessed as printed, and what "Assess again" does
// (it reads the fields with TypedPrintConditions).
struct DecoderWindowPrint {
    PrintConditions Conditions;
    std::function<void()> Reassess;
};

// A top-level window owned by `owner`, opened over it, that deletes itself when closed; the
// caller shows it. In dot mode the small dots leave the film's view light grey on white: there
// the views stretch their levels (see DisplayStretch) and say so beneath. A preview assessed as
// printed shows its leak map beside the revealed views, the figures (each picture's contrast
// through its film, the hiding without it) and a verdict below, and
// the conditions in fields a user can change (with `print`).
QWidget* MakeDecoderWindow(const DecoderPreview& preview, const DecoderWindowTexts& texts, QWidget* owner,
                           const DecoderWindowPrint* print = nullptr);

// The conditions typed into a preview window's fields; throws Error naming a field whose text
// is no number (a point or a comma for decimals) or whose value is out of range.
PrintConditions TypedPrintConditions(QWidget* window);

// The factor by which a dot-mode view multiplies the film's ink v = 1 - grey / 255 for display:
// contrast / (2 x spread of v). The contrast is the spread of v over the artwork's mean ink, so
// that mean then shows as middle grey and the picture's spread as half its contrast, in either
// mode. 1 for a flat view.
double DisplayStretch(const RevealImage& reveal);

// The grey shown for `grey` at `stretch`: 255 x (1 - min(1, v x stretch)).
std::uint8_t StretchedGrey(std::uint8_t grey, double stretch);

// Shows every text of the window in English or in Chinese. A label or button of the window that
// carries the properties "chinese" and "english" follows; so does the title.
void SetDecoderWindowLanguage(QWidget* window, bool english);

}  // namespace latentra
