// latentra-cli's manual page and shell completions as the build writes them: the page renders
// cleanly and names every option the help names; bash and zsh complete commands, options and
// their values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace latentra {
namespace {

using test::Outcome;
using test::Quote;
using test::RunProgram;
using test::TempFolder;

// Checks the generated manual page and shell completions against the program itself. The commands
// and options to look for are parsed from the program's help, whereas the bash cases spell out the
// words they expect. The page is rendered to text and searched one command's section at a time.
// The completion scripts are sourced by real shells, through a small script written into a
// temporary folder, and the tests compare what that script prints.
const std::filesystem::path kReference = LATENTRA_REFERENCE_DIR;
const std::filesystem::path kManPage = kReference / "man/man1/latentra-cli.1";
const std::filesystem::path kBash = kReference / "bash-completion/completions/latentra-cli";
const std::filesystem::path kZsh = kReference / "zsh/_latentra-cli";

// The commands the program's help lists, so that a new command is checked too.
std::vector<std::string> Commands() {
    TempFolder folder;
    const Outcome help = RunProgram(folder, {"--help"});
    std::vector<std::string> commands;
    // The 10 is the length of "Commands:\n", so reading starts at the first command's row.
    std::istringstream lines(help.out.substr(help.out.find("Commands:\n") + 10));
    // The list ends at the first line not indented by two blanks. In a row such as "  chart  ..."
    // the next blank is at 7, so five characters from position 2 give "chart".
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return commands;
}

// The inner block closes the stream, so the script is fully on disk before the shell reads it. The
// script stays in the folder, where file completion can see it.
Outcome Shell(const TempFolder& folder, const std::string& program, const std::string& script) {
    { std::ofstream(folder / "script") << script; }
    return RunProgram(folder, {"script"}, program);
}

// The long options a command's --help lists.
std::set<std::string> HelpOptions(const TempFolder& folder, const std::string& command) {
    const Outcome help = RunProgram(folder, {command, "--help"});
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_EQ(help.exitCode, 0) << command;
    std::set<std::string> options;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // Option rows start with blanks and a dash ("  -o, --output <FILE>  File to ..."); the
        // description may mention others.
        if (line.rfind("  -", 0) != 0) continue;
        // The search starts at 2 to pass over the indentation and stops at the gap before the
        // description. From "  -o, --output <FILE>  File" this leaves -o, --output and <FILE>, of
        // which only --output is kept.
        std::istringstream names(line.substr(0, line.find("  ", 2)));
        for (std::string name; names >> name;) {
            if (name.back() == ',') name.pop_back();
            if (name.rfind("--", 0) == 0) options.insert(name);
        }
    }
    return options;
}

TEST(ReferenceTest, TheManualPageRendersCleanlyAndNamesEveryOptionOfEveryCommand) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists(kManPage));
    // With -ww groff gives all its warnings and with -z it prints no page. Warnings need not
    // change the exit code, so stderr must be empty too.
    const Outcome lint = RunProgram(folder, {"-man", "-Tutf8", "-ww", "-z", kManPage.string()}, "/usr/bin/groff");
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.err, "");
    // The wide page keeps long lines from being broken, and col -b removes the backspaces used for
    // bold and underline. The exit code is that of col, the last program in the pipe.
    const Outcome page = RunProgram(folder, {"-c", "MANWIDTH=200 man -l " + Quote(kManPage.string()) + " | col -b"},
                                    "/bin/sh");
    ASSERT_EQ(page.exitCode, 0) << page.err;
    const std::vector<std::string> commands = Commands();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_GE(commands.size(), 5u);
    for (const std::string& command : commands) {
        // The newline keeps the heading of chart from matching that of chart-decoder.
        const std::string heading = "latentra-cli " + command + "\n";
        const std::size_t section = page.out.find(heading);
        ASSERT_NE(section, std::string::npos) << command;
        // The last command has no heading after it. The search then gives npos, and substr takes
        // everything to the end of the page.
        const std::size_t next = page.out.find("\n   latentra-cli ", section + heading.size());
        const std::string text = page.out.substr(section, next - section);
        const std::set<std::string> options = HelpOptions(folder, command);
        EXPECT_GT(options.size(), 3u) << command;
        for (const std::string& option : options) {
            // These are not expected in every command's section. The version option is looked for
            // once in the whole page below.
            if (option == "--help" || option == "--version" || option == "--quiet") continue;
            EXPECT_NE(text.find(option), std::string::npos) << command << " " << option;
        }
    }
    EXPECT_NE(page.out.find("-V, --version"), std::string::npos);
    EXPECT_NE(page.out.find("EXIT STATUS"), std::string::npos);
}

struct BashCase {
    const char* name;
    const char* words;     // the command line so far, the word being completed last
    const char* expected;  // COMPREPLY, sorted, blank-separated
};
void PrintTo(const BashCase& c, std::ostream* out) { *out << c.name; }

class BashCompletionTest : public ::testing::TestWithParam<BashCase> {};

TEST_P(BashCompletionTest, OffersWhatFits) {
    const BashCase& c = GetParam();
    TempFolder folder;
    // The mix tells the filters apart: an extension in capitals, a type that fits neither artwork
    // nor reveal, and a hidden file.
    for (const char* file : {"a.bmp", "b.BMP", "c.tif", "d.png", "e.txt", ".hidden"}) std::ofstream(folder / file) << "x";
    std::filesystem::create_directory(folder / "sub");
    // The script fills in what bash would set before calling a completion function. COMP_CWORD is
    // the index of the last word, so latentra-cli reveal '' gives 2. The grep drops the script's
    // own name and names with "std" after their first character. The closing complete -p fails if
    // the function was never registered.
    const Outcome o = Shell(folder, "/bin/bash",
                            "source " + Quote(kBash.string()) + "\n"
                            "COMP_WORDS=(" + c.words + ")\n"
                            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                            "_latentra_cli\n"
                            "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | grep -v '^script$\\|^.std' | paste -sd ' '\n"
                            "complete -p latentra-cli\n");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // When nothing is offered, printf still prints one empty line, so the output starts with a
    // bare newline and an empty expected string matches it.
    EXPECT_EQ(o.out, std::string(c.expected) + "\ncomplete -F _latentra_cli latentra-cli\n");
}

// The quoted '' stands for a new word not yet begun. Sorting is by byte value, which puts
// --yule-nielsen before -V and -V before -h.
INSTANTIATE_TEST_SUITE_P(Cases, BashCompletionTest, ::testing::Values(
    BashCase{"Commands", "latentra-cli ''", "--help --version assess chart chart-decoder decoder export reveal"},
    BashCase{"CommandsByPrefix", "latentra-cli ch", "chart chart-decoder"},
    BashCase{"OptionsByPrefix", "latentra-cli export --pi", "--picture1 --picture2"},
    BashCase{"ShortOptions", "latentra-cli reveal -", "--axis --dpi --help --ink --ink-spread --line-width --lpi --opaque "
                                                       "--output --paper --phase --quiet --version --yule-nielsen -V -h -o -q"},
    BashCase{"PicturesAreAnyFile", "latentra-cli export --width 21 --picture1 ''", "a.bmp b.BMP c.tif d.png e.txt sub"},
    BashCase{"HiddenFilesWhenAskedFor", "latentra-cli export --picture1 .", ".hidden"},
    BashCase{"TheArtworkIsATiff", "latentra-cli reveal ''", "c.tif sub"},
    BashCase{"OutputAfterTheShortName", "latentra-cli reveal x.tif -o ''", "d.png sub"},
    BashCase{"AxisChoices", "latentra-cli decoder --axis ''", "x y"},
    BashCase{"NothingForANumber", "latentra-cli export --dpi ''", ""},
    BashCase{"NewestCommandToo", "latentra-cli chart --lay", "--layout"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReferenceTest, ZshCompletesCommandsAndEachCommandsOptions) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zsh")) << "zsh is one of the test tools";
    // The completion system's helpers replaced by ones that print what they were given.
    const Outcome o = Shell(folder, "/usr/bin/zsh",
                            "_arguments() { print -rl -- \"$@\" }\n"
                            "_describe() { print -rl -- ${(P)${@[-1]}} }\n"
                            "words=(latentra-cli ''); CURRENT=2; source " + Quote(kZsh.string()) + "\n"
                            "print -- ---\n"
                            "words=(latentra-cli chart-decoder --axis ''); CURRENT=4; source " + Quote(kZsh.string()) + "\n");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The added newline lets the first entry match like the others, and the colon after the name
    // keeps chart from matching chart-decoder.
    const std::string commands = "\n" + o.out.substr(0, o.out.find("---\n"));
    for (const std::string& command : Commands()) {
        EXPECT_NE(commands.find("\n" + command + ":"), std::string::npos) << command << "\n" << commands;
    }
    const std::string chartDecoder = o.out.substr(o.out.find("---\n"));
    EXPECT_NE(chartDecoder.find("\n--axis["), std::string::npos) << chartDecoder;
    EXPECT_NE(chartDecoder.find("]:axis:(x y)\n"), std::string::npos) << chartDecoder;
    // The names in brackets exclude each other, so once -o or --output has been typed neither is
    // offered again.
    EXPECT_NE(chartDecoder.find("\n(-o --output)--output["), std::string::npos) << chartDecoder;
    EXPECT_EQ(chartDecoder.find("--layout"), std::string::npos) << "an option of chart only";
}

}  // namespace
}  // namespace latentra
