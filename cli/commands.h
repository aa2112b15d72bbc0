// The subcommands of latentra-cli. Each takes the arguments after its own name and returns the
// program's exit code: 0 done, 1 an error in a value or a file, 2 a usage error.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

#include "engine/reveal_sink.h"

namespace latentra::cli {

int RunExport(const QStringList& arguments);
int RunDecoder(const QStringList& arguments);
int RunReveal(const QStringList& arguments);

// Shared by the commands that simulate the decoder film.
FilmAxis ParseAxis(const QString& text);  // "x" or "y"; anything else throws UsageError
void WriteRevealPng(const RevealView& view, const std::filesystem::path& file);  // one grey pixel a cell
void PrintContrast(const RevealView& view);  // "contrast C at phase P (without the film R)" on stdout

}  // namespace latentra::cli
