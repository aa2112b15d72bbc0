// File names from Qt's dialogs back to the bytes the file system holds. Qt shows a name that is
// no UTF-8 with U+FFFD in place of each odd byte, and encoding that text again names another,
// missing file; the folder's own entries tell which file was chosen.
#pragma once

#include <QString>
#include <filesystem>

namespace latentra {

// The file system's path for a path Qt gave: the text's UTF-8 bytes where such a file exists
// (or the name is new); otherwise each component that does not exist is replaced by the one
// entry of its folder that Qt shows with this text. Throws Error when several entries show
// alike ("one\xe9.tif" and "one\xff.tif"), as the text cannot tell which was meant.
std::filesystem::path NativePath(const QString& text);

}  // namespace latentra
