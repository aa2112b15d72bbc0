// A window of its own showing what a decoder film laid over the printed artwork would reveal:
// picture 1 (and, in dot mode, picture 2), one grey value per cell, enlarged, with the contrast.
#pragma once

#include <QString>

#include "export/decoder_preview.h"

class QWidget;

namespace latentra {

// A top-level window owned by `owner` that deletes itself when closed; the caller shows it.
QWidget* MakeDecoderWindow(const DecoderPreview& preview, const QString& title, bool english, QWidget* owner);

}  // namespace latentra
