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
// hold it, in $XDG_CONFIG_HOME/latentra/ (default ~/.config/latentra/).
std::filesystem::path LocateSettingsFile(const std::filesystem::path& programDirectory);

}  // namespace latentra
