// The settings file vemo10.ini: one line of seven numbers, then five contact texts, each line
// ended by CR LF. Plain C++; reading and writing never depend on the process locale.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/design_parameters.h"
#include "engine/error.h"

namespace latentra {

// "Invalid numeric input", "File access denied", "Disk full" or "I/O error N".
class SettingsError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* kSettingsFileName = "vemo10.ini";

struct Settings {
    DesignParameters Parameters;
    std::array<std::string, 5> Contacts;  // web address, contact, telephone, e-mail, messenger

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults, with this project's own contact texts.
Settings DefaultSettings();

// The file's content as text and back. Parsing a value beyond the end gives 0, a missing text
// line gives an empty text; a malformed number throws SettingsError "Invalid numeric input".
// The numbers are separated by any bytes up to the space (control characters and line ends
// included); bytes from 0x7F up belong to a token. A real too large for the fixed-point form is
// a malformed number too. A line ends at LF or CR LF; a lone CR stays in the text, so every text
// comes back byte for byte. A text must not contain LF: it would split into two lines.
Settings ParseSettings(std::string_view content);
std::string FormatSettings(const Settings& settings);

// The 23-character real form: " 1.60000000000000E+0001".
std::string FormatSettingsReal(long double value);

// The real file is well under 1 KB; anything beyond this is not a settings file.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// Reads an existing file (SettingsError on failure). Only a regular file (a link to one is
// followed) of at most kSettingsFileLimit bytes is read: a device, FIFO or socket is refused
// without waiting on it, and so is a larger file.
Settings ReadSettingsFile(const std::filesystem::path& file);

// What can be kept of a file that ReadSettingsFile refused: the defaults, with the five text
// lines as the file holds them when its bytes could be read at all. The program keeps these,
// and never writes over the refused file without the user's word.
Settings SalvageSettingsFile(const std::filesystem::path& file);

// Writes the whole file anew through an atomic file (a symbolic link is written through, a
// special file refused), flushed to disc before it replaces the old one; on any failure the old
// file stays as it was and no file is left open.
void WriteSettingsFile(const std::filesystem::path& file, const Settings& settings);

// Where the settings live: vemo10.ini in the program's folder, or, when that folder cannot
// hold it, in $XDG_CONFIG_HOME/latentra/ (default ~/.config/latentra/), created when missing.
// "Can hold it" means a new file can be created there (tried, not guessed from the rights),
// since every save goes through a temporary file beside the settings file.
std::filesystem::path LocateSettingsFile(const std::filesystem::path& programDirectory);

}  // namespace latentra
