// The subcommands of latentra-cli. Each takes the arguments after its own name and returns the
// program's exit code: 0 done, 1 an error in a value or a file, 2 a usage error.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/reveal_sink.h"
#include "export/atomic_file.h"

namespace latentra::cli {

int RunExport(const QStringList& arguments);
int RunDecoder(const QStringList& arguments);
int RunReveal(const QStringList& arguments);
int RunChart(const QStringList& arguments);
int RunChartDecoder(const QStringList& arguments);

// Shared by the commands that simulate the decoder film.
FilmAxis ParseAxis(const QString& text);  // "x" or "y"; anything else throws UsageError

// The simulated view as a PNG file, one grey pixel a cell. The constructor opens the atomic file
// (throws Error "Cannot write FILE: REASON"), so a bad destination fails before any work;
// write() fills it and gives it the target's name. Unwritten, nothing is left. `inputs`: the
// files the command reads, which the PNG must not replace.
class RevealPng {
public:
    explicit RevealPng(const std::filesystem::path& file, const std::vector<std::filesystem::path>& inputs);
    ~RevealPng();
    RevealPng(const RevealPng&) = delete;
    RevealPng& operator=(const RevealPng&) = delete;
    void write(const RevealView& view);

private:
    std::filesystem::path name_;
    std::unique_ptr<AtomicFile> out_;
};
void PrintContrast(const RevealView& view);  // "contrast C at phase P (without the film R)" on stdout

}  // namespace latentra::cli
