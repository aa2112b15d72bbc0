// The subcommands of latentra-cli, each a table of options and what runs it (see Command), and
// what the commands that simulate the decoder film share.
#pragma once

#include <QString>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "engine/print_model.h"
#include "engine/reveal_sink.h"
#include "pictures/tiff_assess.h"
#include "export/atomic_file.h"
#include "export/standard_output.h"

namespace latentra::cli {

// One function a command; Commands() lists them.
Command ExportCommand();
Command DecoderCommand();
Command RevealCommand();
Command AssessCommand();
Command ChartCommand();
Command ChartDecoderCommand();

// The --axis row of the commands that simulate or make the decoder film.
Option AxisOption();

// Shared by the commands that simulate the decoder film.
FilmAxis ParseAxis(const QString& text);  // "x" or "y"; anything else throws UsageError

// The simulated view as a PNG file, one grey pixel a cell; "-" writes standard output. For a
// file, the constructor opens the atomic file (throws Error "Cannot write FILE: REASON"), so a
// bad destination fails before any work; write() fills it and gives it the target's name.
// Unwritten, nothing is left. `inputs`: the files the command reads, which the PNG must not
// replace.
//
// The rows can also come one by one as a RevealSink makes them (viewBegins, then viewRow for
// each row in order, then finish()), so the view is never held whole.
class RevealPng final : public RevealRowSink {
public:
    explicit RevealPng(const std::filesystem::path& file, const std::vector<std::filesystem::path>& inputs);
    ~RevealPng() override;
    RevealPng(const RevealPng&) = delete;
    RevealPng& operator=(const RevealPng&) = delete;
    void write(const RevealView& view);  // the whole view at once, then finish()
    void viewBegins(std::int32_t columns, std::int32_t rows) override;
    void viewRow(std::int32_t row, std::span<const std::uint8_t> grey) override;
    // Blocks of rows deflated on the threads that pack them, each on its own, and joined in order
    // into one stream (for a view written in blocks, not also row by row).
    std::vector<std::uint8_t> packRows(std::int32_t first, std::int32_t count, std::span<const std::uint8_t> grey) override;
    void viewPacked(std::int32_t first, std::int32_t count, std::vector<std::uint8_t> packed) override;
    void finish();  // after the last row: completes the file and gives it the target's name
    bool toStandardOutput() const { return standardOutput_.has_value(); }

private:
    class Encoder;
    void put(const std::string& bytes);

    std::filesystem::path name_;
    std::unique_ptr<AtomicFile> out_;
    std::optional<StandardOutputStream> standardOutput_;
    std::unique_ptr<Encoder> encoder_;
    std::int32_t rows_ = 0;
    std::int32_t rowsWritten_ = 0;
};
// The print model of --ink-spread, --paper, --ink and --yule-nielsen, shared by the commands
// that judge a print; whether any was given; --dpi, or 0 for the file's own; their options.
PrintModel ParsePrintModel(const Arguments& args);
bool PrintModelGiven(const Arguments& args);
double ArtworkDpi(const Arguments& args);
// The resolution --lpi is taken at, as dots per inch x 10 000: --dpi, or the artwork's own.
std::int64_t LpiResolution(const Arguments& args, const std::filesystem::path& artwork);
// --line-width, or --lpi at LpiResolution; their option rows.
std::int32_t FilmPitch(const Arguments& args, const std::filesystem::path& artwork);
std::vector<Option> FilmPitchOptions();
std::vector<Option> PrintModelOptions();
// AssessTiff, with "give the resolution with --dpi" after the message of a file without one.
TiffAssessment AssessTiffFile(const std::filesystem::path& artwork, const AssessmentSettings& settings);

// "contrast C at phase P (without the film R)"
void PrintContrast(const RevealView& view, std::FILE* to);

}  // namespace latentra::cli
