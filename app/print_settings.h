// The print conditions the decoder preview assesses with, kept in a small file of their own
// beside vemo10.ini (whose format is fixed): one "name = value" line each, a point for decimals.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/print_model.h"

namespace latentra {

inline constexpr const char* kPrintSettingsFileName = "latentra-print.ini";

// The file beside the settings file `settingsFile`.
std::filesystem::path PrintSettingsFile(const std::filesystem::path& settingsFile);

// The text and back. Reading never fails: a line that is not "name = value", an unknown name
// and a value out of range are passed over, so their settings keep the defaults.
PrintConditions ParsePrintSettings(std::string_view content);
std::string FormatPrintSettings(const PrintConditions& conditions);

// The defaults when the file is missing or cannot be read.
PrintConditions ReadPrintSettings(const std::filesystem::path& file);
// Written through an atomic file: the old file stays whole on any failure (throws Error).
void WritePrintSettings(const std::filesystem::path& file, const PrintConditions& conditions);

// Throws Error naming the value when a setting is out of range (as the assessment refuses it).
void CheckPrintConditions(const PrintConditions& conditions);

}  // namespace latentra
