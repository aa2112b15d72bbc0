// The settings file vemo10.ini: one line of seven numbers, then five contact texts, each line
// ended by CR LF. Plain C++; reading and writing never depend on the process locale.
#pragma once

#include <array>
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

// Reads an existing file (SettingsError on failure).
Settings ReadSettingsFile(const std::filesystem::path& file);

// Writes the whole file anew through a temporary file beside it, renamed over the old one
// only when complete; on any failure the old file stays as it was and no file is left open.
void WriteSettingsFile(const std::filesystem::path& file, const Settings& settings);

// Where the settings live: vemo10.ini in the program's folder, or, when that folder cannot
// hold it, in $XDG_CONFIG_HOME/latentra/ (default ~/.config/latentra/), created when missing.
// "Can hold it" means a new file can be created there (tried, not guessed from the rights),
// since every save goes through a temporary file beside the settings file.
std::filesystem::path LocateSettingsFile(const std::filesystem::path& programDirectory);

}  // namespace latentra
