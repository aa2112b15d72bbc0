// latentra-cli and the conventions of the command line: --version, -o, "-" for standard input and
// output, lengths with units, --lpi, -q, and messages that name the option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dot_tile.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Outcome;
using test::Quote;
using test::RunProgram;
using test::Slurp;
using test::TempFolder;
using test::WriteBitmap;

// The same length stands as a plain 326 in cli_test.cpp, so a change to the header has to be made
// in both places.
constexpr std::size_t kTiffHeader = 326;  // the header carries the time of writing; the pixels follow it

// Runs a shell command line in `folder` (with latentra-cli as $CLI), stdout and stderr apart.
Outcome RunShell(const TempFolder& folder, const std::string& line) {
    // The two capture files lie in the test's own folder and are removed before returning, so a
    // later folder.entries() doesn't list them.
    const auto out = folder.path() / ".stdout";
    const auto err = folder.path() / ".stderr";
    // The braces make the two redirections cover the whole line, pipelines included, while a
    // redirection written inside the line still takes precedence for its command. The semicolon
    // before the closing brace is required by the shell. CLI is set but not exported, so the line
    // itself must expand it.
    const std::string command = "cd " + Quote(folder.path().string()) + " && CLI=" + Quote(test::kCliProgram.string()) +
                                " && { " + line + "; } >" + Quote(out.string()) + " 2>" + Quote(err.string());
    // The result is a wait status and not an exit code, so it has to be unpacked. For a pipeline
    // it reflects the last command only.
    const int status = std::system(command.c_str());
    Outcome o;
    // A shell that didn't exit normally gives -1, which no test expects as an exit code.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return o;
}

// A file no longer than the header gives an empty string instead of an exception. Two such files
// would compare equal, so a test that relies on this function should also check a size, as
// LengthTest does.
std::string Pixels(const std::string& tiff) { return tiff.size() > kTiffHeader ? tiff.substr(kTiffHeader) : ""; }

class ConventionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBitmap(folder / "word.bmp", 40, 20, [](int x, int y) { return (x / 5 + y / 5) % 2 == 0; });
    }
    // Exports word.bmp at a height of 1 cm with the given options added. Without -o in them, the
    // program proposes the name and prints it, which several tests use to find the file.
    Outcome Export(std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"export", "--picture1", "word.bmp", "--height", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunProgram(folder, arguments);
    }
    TempFolder folder;
};

TEST_F(ConventionsTest, VersionOnTheProgramAndEveryCommand) {
    const std::string expected = std::string("latentra-cli ") + LATENTRA_VERSION + "\n";
    // The last entry has a line width that isn't a number: -V must win before the other options
    // are judged.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"export", "--version"}, {"decoder", "-V"},
                                               {"reveal", "--version"}, {"reveal", "-V", "--line-width", "x"}}) {
        const Outcome o = RunProgram(folder, arguments);
        EXPECT_EQ(o.exitCode, 0) << arguments[0];
        EXPECT_EQ(o.out, expected) << arguments[0];
        EXPECT_EQ(o.err, "");
    }
}

// One length written in two ways. The typed form and the bare number must lead to the same artwork
// and the same proposed name.
struct LengthCase {
    const char* name;
    const char* typed;
    const char* centimetres;  // the same length as a bare number
    // Rounded to whole millimetres: 1 inch is 25.4 mm and shows as 25, half an inch is 12.7 mm and
    // shows as 13.
    const char* millimetres;  // as the default file name shows it
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

// Takes the picture and Export from ConventionsTest and adds the table of lengths.
class LengthTest : public ConventionsTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, AUnitGivesTheArtworkOfTheSameLengthInCentimetres) {
    const LengthCase& c = GetParam();
    const Outcome typed = Export({"--width", c.typed});
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    // The 10mm comes from the fixed height in Export. The comparison stops before the coverage
    // number, which doesn't depend on the width.
    EXPECT_EQ(typed.out.rfind(std::string(c.millimetres) + "x10mm1200dpi-3-12-3-Z-", 0), 0u) << typed.out;
    // An explicit name is needed here: the proposed one would be the same as in the first run, so
    // the second export would replace the first file and the test would compare it with itself.
    const Outcome bare = Export({"--width", c.centimetres, "-o", "bare.tif"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    // The program prints the name with a line break, which has to be cut off before it can serve
    // as a path.
    const std::string a = Slurp(folder / typed.out.substr(0, typed.out.size() - 1));
    const std::string b = Slurp(folder / "bare.tif");
    EXPECT_GT(a.size(), kTiffHeader);
    EXPECT_EQ(a.size(), b.size());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary strings into the log
    // on a failure.
    EXPECT_TRUE(Pixels(a) == Pixels(b));
}

// A point is 1/72 inch, so 72pt equals 1in and shares its expected values. The last case passes
// "21 mm" as a single argument with the blank inside.
INSTANTIATE_TEST_SUITE_P(Units, LengthTest, ::testing::Values(
    LengthCase{"Millimetres", "21mm", "2.1", "21"},
    LengthCase{"Centimetres", "2.1cm", "2.1", "21"},
    LengthCase{"Inches", "1in", "2.54", "25"},
    LengthCase{"HalfAnInch", "0.5in", "1.27", "13"},
    LengthCase{"Points", "72pt", "2.54", "25"},
    LengthCase{"BlankBeforeTheUnit", "21 mm", "2.1", "21"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConventionsTest, LinesPerInchGiveTheLineWidth) {
    const Outcome lpi = Export({"--width", "2", "--dpi", "2400", "--lpi", "200"});
    ASSERT_EQ(lpi.exitCode, 0) << lpi.err;
    EXPECT_EQ(lpi.out.rfind("20x10mm2400dpi-3-12-3-Z-", 0), 0u) << lpi.out;
    const Outcome width = Export({"--width", "2", "--dpi", "2400", "--line-width", "12", "-o", "width.tif"});
    ASSERT_EQ(width.exitCode, 0) << width.err;
    EXPECT_TRUE(Pixels(Slurp(folder / lpi.out.substr(0, lpi.out.size() - 1))) == Pixels(Slurp(folder / "width.tif")));

    // At the default 1200 dpi, 400 lines per inch give 3 pixels, the number the film's name shows
    // after the resolution.
    const Outcome film = RunProgram(folder, {"decoder", "--width", "1", "--height", "1", "--lpi", "400"});
    ASSERT_EQ(film.exitCode, 0) << film.err;
    EXPECT_EQ(film.out, "10x10mm1200dpi-3-decoder-x.tif\n");
}

TEST_F(ConventionsTest, StandardOutputCarriesTheSameFile) {
    const Outcome file = Export({"--width", "2", "-o", "file.tif"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const Outcome piped = Export({"--width", "2", "-o", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const std::string written = Slurp(folder / "file.tif");
    EXPECT_EQ(piped.out.size(), written.size());
    // The header can't be compared as a whole because of the time in it. The total size, the first
    // 8 bytes and the pixels are checked instead.
    EXPECT_EQ(piped.out.substr(0, 8), written.substr(0, 8));
    EXPECT_TRUE(Pixels(piped.out) == Pixels(written));
    // With "-" the file has no name to report, and any extra text on standard output would damage
    // it, so both streams are checked.
    EXPECT_EQ(piped.err, "");

    const Outcome film = RunProgram(folder, {"decoder", "--width", "1", "--height", "1", "-o", "film.tif"});
    ASSERT_EQ(film.exitCode, 0) << film.err;
    // The film is asked for with the long --output here, so both spellings are seen to accept "-".
    const Outcome pipedFilm = RunProgram(folder, {"decoder", "--width", "1", "--height", "1", "--output", "-"});
    ASSERT_EQ(pipedFilm.exitCode, 0) << pipedFilm.err;
    EXPECT_TRUE(Pixels(pipedFilm.out) == Pixels(Slurp(folder / "film.tif")));

    // The PNG holds no time: byte for byte the same; the contrast goes to standard error.
    const Outcome view = RunProgram(folder, {"reveal", "file.tif", "--line-width", "12", "-o", "view.png"});
    ASSERT_EQ(view.exitCode, 0) << view.err;
    const Outcome pipedView = RunProgram(folder, {"reveal", "file.tif", "--line-width", "12", "-o", "-"});
    ASSERT_EQ(pipedView.exitCode, 0) << pipedView.err;
    EXPECT_TRUE(pipedView.out == Slurp(folder / "view.png"));
    // With a named file, standard output carries the contrast and then the name. With "-" the
    // contrast moves to standard error and the name is dropped, so adding the name back must give
    // the same text.
    EXPECT_EQ(pipedView.err + "view.png\n", view.out);
}

TEST_F(ConventionsTest, TheChartAndItsFilmGoToStandardOutputToo) {
    for (const char* command : {"chart", "chart-decoder"}) {
        // One list of options serves both commands. It mixes 50mm with a bare 4, which counts as
        // centimetres.
        const std::vector<std::string> sheet = {command, "--width", "50mm", "--height", "4", "--dpi", "600",
                                                "--line-widths", "8", "--dot-widths", "2", "--shifts", "1"};
        // Each run extends its own copy, so the -o of one doesn't end up in the other.
        std::vector<std::string> toFile = sheet;
        toFile.insert(toFile.end(), {"-o", "sheet.tif"});
        const Outcome file = RunProgram(folder, toFile);
        ASSERT_EQ(file.exitCode, 0) << file.err;
        std::vector<std::string> toPipe = sheet;
        toPipe.insert(toPipe.end(), {"-o", "-"});
        const Outcome piped = RunProgram(folder, toPipe);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        const std::string written = Slurp(folder / "sheet.tif");
        EXPECT_EQ(piped.out.size(), written.size()) << command;
        EXPECT_TRUE(Pixels(piped.out) == Pixels(written)) << command;
        // A program that took "-" for an ordinary name would create a file called that.
        EXPECT_FALSE(std::filesystem::exists(folder / "-")) << command;
    }
}

// The PDF holds the time it was made: the same file but for those digits.
std::string WithoutCreationDate(std::string pdf) {
    // Finds the first entry only; a PDF with a second date would keep that one and differ from run
    // to run.
    const std::size_t at = pdf.find("/CreationDate (");
    if (at == std::string::npos) return pdf;
    const std::size_t end = pdf.find(')', at);
    // Cuts from the key up to the closing bracket, which stays: "/CreationDate (D:1)" becomes ")".
    // Without a closing bracket the rest of the file goes.
    return pdf.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

// --format pdf sends a PDF down a pipe, and names the proposed file .pdf; each command that
// writes such a file takes it.
TEST_F(ConventionsTest, FormatPdfGoesToStandardOutputAndNamesTheProposedFile) {
    // The first part of each pair only labels failures. The second is a complete command without
    // an output, to which the loop adds three different endings.
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"export", {"export", "--picture1", "word.bmp", "--height", "1", "--width", "2"}},
        {"export g4", {"export", "--picture1", "word.bmp", "--height", "1", "--width", "2", "--compression", "g4"}},
        {"decoder", {"decoder", "--width", "1", "--height", "1"}},
        {"chart", {"chart", "--width", "50mm", "--height", "4", "--dpi", "600", "--line-widths", "8", "--dot-widths",
                   "2", "--shifts", "1"}},
    };
    for (const auto& [what, command] : commands) {
        std::vector<std::string> toFile = command;
        toFile.insert(toFile.end(), {"-o", "file.pdf"});
        const Outcome file = RunProgram(folder, toFile);
        ASSERT_EQ(file.exitCode, 0) << what << file.err;
        std::vector<std::string> toPipe = command;
        // A pipe has no extension to tell the form from, so --format has to say it.
        toPipe.insert(toPipe.end(), {"--format", "pdf", "-o", "-"});
        const Outcome piped = RunProgram(folder, toPipe);
        ASSERT_EQ(piped.exitCode, 0) << what << piped.err;
        const std::string written = Slurp(folder / "file.pdf");
        EXPECT_EQ(piped.out.substr(0, 5), "%PDF-") << what;
        EXPECT_TRUE(WithoutCreationDate(piped.out) == WithoutCreationDate(written)) << what;
        // No message on standard error (a sanitizer build's leak checker may add its summary there).
        EXPECT_EQ(piped.err.find("latentra-cli"), std::string::npos) << what << piped.err;

        // Without -o, the format must also decide the extension of the proposed name, and the file
        // under that name must have the same content.
        std::vector<std::string> proposed = command;
        proposed.insert(proposed.end(), {"--format", "pdf"});
        const Outcome named = RunProgram(folder, proposed);
        ASSERT_EQ(named.exitCode, 0) << what << named.err;
        // Guards the substr below: with at least 6 characters of output, the name without its line
        // break has 5 or more, so name.size() - 4 can't wrap below zero.
        ASSERT_GT(named.out.size(), 5u) << what;
        const std::string name = named.out.substr(0, named.out.size() - 1);
        EXPECT_EQ(name.substr(name.size() - 4), ".pdf") << what;
        EXPECT_TRUE(WithoutCreationDate(Slurp(folder / name)) == WithoutCreationDate(written)) << what;
        std::filesystem::remove(folder / name);
        // All four commands write file.pdf, so it is removed to keep one command from being
        // checked against the file of another.
        std::filesystem::remove(folder / "file.pdf");
    }
    // --format tiff is what a pipe carries anyway.
    const Outcome tiff = Export({"--width", "2", "--format", "tiff", "-o", "-"});
    ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
    const Outcome plain = Export({"--width", "2", "-o", "-"});
    EXPECT_TRUE(Pixels(tiff.out) == Pixels(plain.out));
}

TEST_F(ConventionsTest, StandardInputGivesAPictureAndAnArtwork) {
    // An empty folder for temporary files, so that anything left behind can be seen at the end.
    std::filesystem::create_directory(folder / "tmp");
    // The picture enters on standard input, the artwork passes through the pipe, and reveal writes
    // the view. TMPDIR=tmp stands before both commands because such an assignment holds for one
    // command only. The relative path works because RunShell changes into the folder first.
    const Outcome piped = RunShell(folder, "TMPDIR=tmp \"$CLI\" export --picture1 - --height 1 --width 2 -o - "
                                           "<word.bmp | TMPDIR=tmp \"$CLI\" reveal - --line-width 12 -o view.png");
    // The exit code is that of reveal, the last command in the pipe. A wrong artwork from export
    // shows up in the comparison of the two views.
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The same steps with real files, and with the size used in the pipe, give the reference.
    const Outcome file = Export({"--width", "2", "-o", "art.tif"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const Outcome view = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "-o", "file.png"});
    ASSERT_EQ(view.exitCode, 0) << view.err;
    // The first line of view.out is the contrast and the second the file name. The names differ
    // between the two runs, so the contrast line is kept and view.png put in place of file.png.
    EXPECT_EQ(piped.out, view.out.substr(0, view.out.find('\n') + 1) + "view.png\n");
    EXPECT_TRUE(Slurp(folder / "view.png") == Slurp(folder / "file.png"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp")) << "the copy of standard input has no name";
}

TEST_F(ConventionsTest, QuietShowsNoProgressOnATerminal) {
    // script(1) runs the command under a pseudo-terminal, so progress would show.
    const std::string line = "script -qec \"$CLI export --picture1 word.bmp --width 2 --height 1 -o a.tif";
    const Outcome shown = RunShell(folder, line + "\" /dev/null");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // A pseudo-terminal merges standard output and standard error, so the progress appears in
    // shown.out.
    EXPECT_NE(shown.out.find("export 100%"), std::string::npos) << shown.out;
    // The -q stands inside the closing quote, so it reaches latentra-cli and not script.
    const Outcome quiet = RunShell(folder, line + " -q\" /dev/null");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    // Quiet drops the progress but not the result: the name must still be printed.
    EXPECT_NE(quiet.out.find("a.tif"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
}

TEST_F(ConventionsTest, ExportHelpShowsTheDefaultName) {
    const Outcome o = RunProgram(folder, {"export", "--help"});
    ASSERT_EQ(o.exitCode, 0);
    // The name that ExportWithDefaultsWritesTheProposedName finds on disk; the help has to
    // announce the same one.
    const std::string name =
        "160x110mm1200dpi-3-12-3-Z-" + std::to_string(CoveragePercent(DrawDotTile(3).BlackPixelCount, 12)) + ".tif";
    EXPECT_NE(o.out.find(name), std::string::npos) << o.out;
    // Short and long forms are looked for together, so the help has to show them as a pair in
    // exactly this spelling.
    for (const char* option : {"-o, --output", "--lpi", "-q, --quiet", "-V, --version"}) {
        EXPECT_NE(o.out.find(option), std::string::npos) << option;
    }
}

// Like ErrorCase, but the message may run over several lines and is a std::string, so that a case
// can build it from parts.
struct MessageCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // the start of stderr
};
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class MessageTest : public ConventionsTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, NamesTheOptionAndWritesNothing) {
    const MessageCase& c = GetParam();
    // Goes through the shell because each case gets word.bmp on standard input, which the cases
    // with "-" need. Every argument is quoted, so the shell passes it on unchanged; "$CLI" stays
    // unquoted by Quote so that it is still expanded.
    const Outcome o = RunShell(folder, [&] {
        std::string line = "\"$CLI\"";
        for (const std::string& a : c.arguments) line += " " + Quote(a);
        return line + " <word.bmp";
    }());
    EXPECT_EQ(o.exitCode, c.exitCode);
    // Only as much of stderr as the expected text is long gets compared. A case can therefore end
    // early, as StandardInputIsNoPicture does after the colon, while a shorter stderr still fails.
    EXPECT_EQ(o.err.substr(0, c.message.size()), c.message) << o.err;
    EXPECT_EQ(o.out, "");
    // Holds only because RunShell removes its capture files before returning.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"word.bmp"}));
}

// Follows the quoted value in the message. WidthNotANumber in cli_test.cpp spells out the same
// words, so a new unit has to be added in both.
constexpr const char* kLengthHelp = "is not a length: a number of centimetres, or a number followed by mm, cm, in or pt";

// Exit code 2 goes with a second line pointing to the help; code 1 has none. The numbers follow
// from 1200 dpi: 350 lpi gives 1200 / 350 = 3.42857 pixels, between 3 (400 lpi) and 4 (300 lpi);
// 5000 lpi gives 0.24; 0.01 cm is 4.7 pixels, less than a cell of 12; 2e6 inches are 2.4e9 pixels,
// above 2147483647. "film.PDF" shows that the extension counts in capitals too.
INSTANTIATE_TEST_SUITE_P(Cases, MessageTest, ::testing::Values(
    MessageCase{"DpiZero", {"export", "--picture1", "word.bmp", "--dpi", "0"}, 1,
                "latentra-cli: --dpi: the resolution must be above 0\n"},
    MessageCase{"DpiNegative", {"decoder", "--dpi", "-300"}, 1, "latentra-cli: --dpi: the resolution must be above 0\n"},
    MessageCase{"DpiHuge", {"export", "--picture1", "word.bmp", "--dpi", "1e30"}, 1,
                "latentra-cli: --dpi: the resolution must lie between 0.0001 and 429496.7295 dpi\n"},
    MessageCase{"WidthHuge", {"export", "--picture1", "word.bmp", "--width", "1e9"}, 1,
                "latentra-cli: --width: 1e9 would make the artwork more than 2147483647 pixels wide at 1200 dpi\n"},
    MessageCase{"HeightHugeInInches", {"decoder", "--height", "2e6in"}, 1,
                "latentra-cli: --height: 2e6in would make the artwork more than 2147483647 pixels high at 1200 dpi\n"},
    MessageCase{"WidthBelowOneCell", {"export", "--picture1", "word.bmp", "--width", "0.01"}, 1,
                "latentra-cli: --width: 0.01 is less than one cell of 12 pixels at 1200 dpi: enlarge the print "
                "size or reduce the line width\n"},
    MessageCase{"WidthZero", {"export", "--picture1", "word.bmp", "--width", "0mm"}, 1,
                "latentra-cli: --width: the print size must be above 0\n"},
    MessageCase{"UnknownUnit", {"export", "--picture1", "word.bmp", "--width", "21px"}, 1,
                std::string("latentra-cli: --width: '21px' ") + kLengthHelp + "\n"},
    MessageCase{"DotWidthZero", {"export", "--picture1", "word.bmp", "--dot-width", "0"}, 1,
                "latentra-cli: --dot-width: the dot width must be at least 1 pixel\n"},
    MessageCase{"LpiNotWhole", {"export", "--picture1", "word.bmp", "--lpi", "350"}, 1,
                "latentra-cli: --lpi: 350 lines per inch at 1200 dpi give lines 3.42857 pixels wide, not a whole "
                "number; the nearest are 3 pixels (400 lpi) and 4 pixels (300 lpi)\n"},
    MessageCase{"LpiFinerThanAPixel", {"decoder", "--lpi", "5000"}, 1,
                "latentra-cli: --lpi: 5000 lines per inch at 1200 dpi would be 0.24 pixels wide; the finest is 1 "
                "pixel (1200 lpi)\n"},
    MessageCase{"LpiZero", {"decoder", "--lpi", "0"}, 1, "latentra-cli: --lpi: the lines per inch must be above 0\n"},
    MessageCase{"LpiAndLineWidth", {"decoder", "--lpi", "100", "--line-width", "12"}, 2,
                "latentra-cli: give --line-width or --lpi, not both\nTry 'latentra-cli decoder --help'.\n"},
    MessageCase{"UsagePointsToTheCommand", {"reveal", "--line-width", "12"}, 2,
                "latentra-cli: missing ARTWORK.tif\nTry 'latentra-cli reveal --help'.\n"},
    MessageCase{"TwoPicturesFromStandardInput", {"export", "--picture1", "-", "--picture2", "-"}, 2,
                "latentra-cli: only one file can come from standard input ('-')\nTry 'latentra-cli export --help'.\n"},
    MessageCase{"TwoFilesToStandardOutput", {"export", "--picture1", "word.bmp", "-o", "-", "--reveal", "-"}, 2,
                "latentra-cli: only one file can go to standard output ('-')\nTry 'latentra-cli export --help'.\n"},
    MessageCase{"FormatAgainstTheName", {"export", "--picture1", "word.bmp", "--format", "pdf", "-o", "a.tif"}, 1,
                "latentra-cli: --format: pdf does not match the name 'a.tif'\n"},
    MessageCase{"FormatAgainstAPdfName", {"decoder", "--format", "tiff", "-o", "film.PDF"}, 1,
                "latentra-cli: --format: tiff does not match the name 'film.PDF'\n"},
    MessageCase{"FormatUnknown", {"export", "--picture1", "word.bmp", "--format", "png", "-o", "-"}, 1,
                "latentra-cli: --format: 'png' is not tiff or pdf\n"},
    MessageCase{"PdfFormatWithPackBits", {"chart", "--format", "pdf", "--compression", "packbits", "-o", "-"}, 1,
                "latentra-cli: --compression: a PDF takes deflate or g4, not 'packbits'\n"},
    MessageCase{"StandardInputIsNoPicture", {"reveal", "-", "--line-width", "12", "-o", "v.png"}, 1,
                "latentra-cli: Cannot read standard input: "},
    MessageCase{"RevealFromStandardInputNeedsAName", {"reveal", "-", "--line-width", "12"}, 2,
                "latentra-cli: give --output when the artwork comes from standard input\n"
                "Try 'latentra-cli reveal --help'.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace latentra
