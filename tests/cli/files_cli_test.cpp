// latentra-cli and the files it writes: names kept byte for byte, outputs that are inputs or
// special files refused, nothing left when it is killed part-way, progress on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Outcome;
using test::RunProgram;
using test::TempFolder;

// Runs the command-line program as a child process in a temporary folder and checks its exit code,
// what it prints, and the names and bytes left in the folder. The fixture puts an 8 x 6 bitmap in
// the folder before each test, and the parameterised suites for refused outputs and stopped
// exports build on the same fixture. Plain runs go through RunProgram, directly or by way of
// Export. The terminal and stop tests fork the program themselves, because one needs a
// pseudo-terminal and the other a process id to watch and signal.
class FilesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteBitmap(folder / "p.bmp", 8, 6, [](int x, int y) { return (x + y) % 3 == 0; });
    }
    // The extra arguments follow the fixed ones, so a caller chooses the output name or line width
    // while the size stays 1 x 1. Without --output the program names the file itself.
    Outcome Export(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"export", "--picture1", "p.bmp", "--width", "1", "--height", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunProgram(folder, arguments);
    }
    TempFolder folder;
};

TEST_F(FilesCliTest, NamesThatAreNoUtf8KeepTheirBytes) {
    // A lone 0xE9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one,
    // so the name is invalid. A hex escape in C++ swallows every hex digit that follows, so the
    // character after \xe9 must not be one.
    std::filesystem::copy_file(folder / "p.bmp", folder / "caf\xe9.bmp");
    const Outcome first = RunProgram(folder, {"export", "--picture1", "caf\xe9.bmp", "--width", "1", "--height", "1",
                                              "--output", "one\xe9.tif"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "one\xe9.tif\n");
    // The name differs from the first only in its invalid byte. If both bytes were turned into the
    // same replacement character, this export would land on the first one's file. The other line
    // width makes the two contents differ, which the byte comparison below relies on.
    const Outcome second = Export({"--line-width", "10", "--output", "one\xff.tif"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The whole listing is compared, so a leftover temporary or a respelt name fails here as well.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"caf\xe9.bmp", "one\xe9.tif", "one\xff.tif", "p.bmp"}));
    EXPECT_NE(test::ReadBytes(folder / "one\xe9.tif"), test::ReadBytes(folder / "one\xff.tif"));

    // The reveal's own name is made from the artwork's bytes.
    const Outcome reveal = RunProgram(folder, {"reveal", "one\xe9.tif", "--line-width", "12"});
    ASSERT_EQ(reveal.exitCode, 0) << reveal.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "one\xe9-reveal-x.png"));
    const Outcome film = RunProgram(folder, {"decoder", "--output", "film\xe9\xe9.tif"});
    ASSERT_EQ(film.exitCode, 0) << film.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "film\xe9\xe9.tif"));
}

// One command line that must fail. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct RefusedOutput {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // the start of stderr
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RefusedOutput& c, std::ostream* out) { *out << c.name; }

class RefusedOutputTest : public FilesCliTest, public ::testing::WithParamInterface<RefusedOutput> {
protected:
    // The base class must run first, since the export and both links to the picture need p.bmp. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        FilesCliTest::SetUp();
        ASSERT_EQ(Export({"--output", "a.tif"}).exitCode, 0);
        // A hard link is the same file under a path that has nothing in common with p.bmp, so
        // comparing paths, even resolved ones, would not notice it.
        std::filesystem::create_hard_link(folder / "p.bmp", folder / "same.bmp");
        std::filesystem::create_symlink("p.bmp", folder / "link.bmp");
        std::filesystem::create_symlink("/dev/null", folder / "null.tif");
        // Nothing reads this FIFO, so a plain open for writing would block. The program has to
        // look at the file type before opening it.
        ASSERT_EQ(::mkfifo((folder / "pipe.tif").c_str(), 0644), 0);
    }
};

TEST_P(RefusedOutputTest, BeforeAnythingIsWritten) {
    const auto before = folder.entries();
    const auto picture = test::ReadBytes(folder / "p.bmp");
    const auto artwork = test::ReadBytes(folder / "a.tif");
    const Outcome o = RunProgram(folder, GetParam().arguments);
    EXPECT_EQ(o.exitCode, 1) << o.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and lets the message go on after it.
    EXPECT_EQ(o.err.rfind(GetParam().message, 0), 0u) << o.err;
    EXPECT_EQ(folder.entries(), before);
    EXPECT_EQ(test::ReadBytes(folder / "p.bmp"), picture);
    EXPECT_EQ(test::ReadBytes(folder / "a.tif"), artwork);
    // is_symlink looks at the link itself. A finished temporary renamed over the name would leave
    // a regular file here, even though /dev/null was untouched.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "null.tif"));
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe.tif"));
    // Following the link before renaming would replace the device itself when the tests run as
    // root.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// The message names the output as it was typed, even where the input has another name, as with
// same.bmp. In ExportRevealOverItsPicture the artwork b.tif could be written, but the reveal could
// not. As the folder listing must not change, both outputs have to be checked before either is
// made.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedOutputTest, ::testing::Values(
    RefusedOutput{"ExportOverItsPicture", {"export", "--picture1", "p.bmp", "--output", "p.bmp"},
                  "latentra-cli: Cannot write p.bmp: it is also an input file"},
    RefusedOutput{"ExportOverAHardLinkOfItsPicture", {"export", "--picture1", "p.bmp", "--output", "same.bmp"},
                  "latentra-cli: Cannot write same.bmp: it is also an input file"},
    RefusedOutput{"ExportOverALinkToItsPicture", {"export", "--picture1", "link.bmp", "--output", "p.bmp"},
                  "latentra-cli: Cannot write p.bmp: it is also an input file"},
    RefusedOutput{"ExportRevealOverItsPicture",
                  {"export", "--picture1", "p.bmp", "--output", "b.tif", "--reveal", "p.bmp"},
                  "latentra-cli: Cannot write p.bmp: it is also an input file"},
    RefusedOutput{"RevealOverItsArtwork", {"reveal", "a.tif", "--line-width", "12", "--output", "a.tif"},
                  "latentra-cli: Cannot write a.tif: it is also an input file"},
    RefusedOutput{"ExportIntoALinkToDevNull", {"export", "--picture1", "p.bmp", "--output", "null.tif"},
                  "latentra-cli: Cannot write null.tif: not a regular file"},
    RefusedOutput{"RevealIntoALinkToDevNull", {"reveal", "a.tif", "--line-width", "12", "--output", "null.tif"},
                  "latentra-cli: Cannot write null.tif: not a regular file"},
    RefusedOutput{"DecoderIntoAFifo", {"decoder", "--output", "pipe.tif"},
                  "latentra-cli: Cannot write pipe.tif: not a regular file"},
    RefusedOutput{"ExportIntoAFolder", {"export", "--picture1", "p.bmp", "--output", "."},
                  "latentra-cli: Cannot create .: Is a directory"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FilesCliTest, ARefusedPictureTwoNamesItsOutput) {
    // Picture 2 as the output: the dot-mode artwork is refused whichever picture it would replace.
    test::WriteBitmap(folder / "q.bmp", 8, 6, [](int x, int) { return x % 2 == 0; });
    const auto before = test::ReadBytes(folder / "q.bmp");
    const Outcome o = RunProgram(folder, {"export", "--picture1", "p.bmp", "--picture2", "q.bmp", "--width", "1",
                                          "--height", "1", "--output", "q.bmp"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "latentra-cli: Cannot write q.bmp: it is also an input file\n");
    EXPECT_EQ(test::ReadBytes(folder / "q.bmp"), before);
}

// Renaming a new file over an old one needs write permission on the folder, not on the file, so
// mode 0444 alone would not prevent the replacement. The program has to check for it.
TEST_F(FilesCliTest, AReadOnlyArtworkIsRefused) {
    ASSERT_EQ(Export({"--output", "a.tif"}).exitCode, 0);
    ::chmod((folder / "a.tif").c_str(), 0444);
    const auto before = test::ReadBytes(folder / "a.tif");
    // Another line width gives other bytes, so an overwrite would show in the comparison below.
    const Outcome o = Export({"--line-width", "10", "--output", "a.tif"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "latentra-cli: a.tif is read-only\n");
    EXPECT_EQ(test::ReadBytes(folder / "a.tif"), before);
}

TEST_F(FilesCliTest, AStrayArgumentIsRefused) {
    // --picture2 forgotten: the second picture must not be dropped for a line-mode artwork.
    const Outcome o = RunProgram(folder, {"export", "--picture1", "p.bmp", "logo.bmp"});
    // A wrong command line ends with 2, while a file that is refused ends with 1.
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "latentra-cli: unexpected argument 'logo.bmp'");
    // No --output was given, so this also shows that nothing was written under a name of the
    // program's own choosing.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"p.bmp"});
}

TEST_F(FilesCliTest, TheAxisInEitherCase) {
    for (const char* axis : {"x", "X", "y", "Y"}) {
        const Outcome o = RunProgram(folder, {"decoder", "--width", "1", "--height", "1", "--axis", axis,
                                              "--output", std::string("film-") + axis + ".tif"});
        ASSERT_EQ(o.exitCode, 0) << axis << ": " << o.err;
    }
    // The time is left out because the runs may fall in different seconds. The names differ only
    // in case, so the folder must be on a case-sensitive file system.
    EXPECT_EQ(test::TiffBytesWithoutTime(folder / "film-X.tif"), test::TiffBytesWithoutTime(folder / "film-x.tif"));
    EXPECT_EQ(test::TiffBytesWithoutTime(folder / "film-Y.tif"), test::TiffBytesWithoutTime(folder / "film-y.tif"));
    // Without this check the two above would also pass if --axis were ignored.
    EXPECT_NE(test::TiffBytesWithoutTime(folder / "film-x.tif"), test::TiffBytesWithoutTime(folder / "film-y.tif"));
}

// ---- progress on a terminal

// Runs the program with stderr on a pseudo-terminal and returns what the terminal showed.
std::string OnTerminal(const TempFolder& folder, const std::vector<std::string>& arguments, int& exitCode) {
    int terminal = -1;
    // The child gets the new terminal as its stdin, stdout and stderr, and the parent reads from
    // the other end.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // exitCode is left alone here, so callers start it at -1 to make their check fail.
    if (child < 0) return "forkpty failed";
    if (child == 0) {
        // The child leaves through _Exit so that it neither runs the test program's exit handlers
        // nor flushes its copied buffers a second time.
        if (::chdir(folder.path().c_str()) != 0) std::_Exit(126);
        // The program prints the output's name on stdout. Sending that away leaves only stderr on
        // the terminal.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv;
        std::string program = test::kCliProgram.string();
        argv.push_back(program.data());
        // execv wants writable char pointers, hence the copies. They are complete before any
        // pointer is taken and must live until the call.
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    std::string shown;
    char buffer[4096];
    // The terminal is drained before waiting for the child. The other way round, a child blocked
    // on a full terminal buffer would never end.
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

// The percentages shown, in order.
std::vector<int> Percentages(const std::string& shown, const std::string& label) {
    std::vector<int> values;
    // With the label "export ", the text "export 0%" has its percent sign at 8, so one character
    // from position 7 is read, giving 0. Anything but a number between label and sign makes stoi
    // throw.
    for (std::size_t at = shown.find(label); at != std::string::npos; at = shown.find(label, at + 1)) {
        const std::size_t percent = shown.find('%', at);
        if (percent == std::string::npos) break;
        values.push_back(std::stoi(shown.substr(at + label.size(), percent - at - label.size())));
    }
    return values;
}

TEST_F(FilesCliTest, ProgressOnATerminalRunsOnceFromZeroToAHundred) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"export", "--picture1", "p.bmp", "--width", "2", "--height", "2", "--output", "a.tif"},
          std::vector<std::string>{"decoder", "--width", "2", "--height", "2", "--output", "film.tif"}}) {
        int exitCode = -1;
        const std::string shown = OnTerminal(folder, arguments, exitCode);
        ASSERT_EQ(exitCode, 0) << shown;
        const std::vector<int> values = Percentages(shown, arguments[0] + " ");
        // Three values mean at least one step between 0 and 100.
        ASSERT_GE(values.size(), 3u) << shown;
        EXPECT_EQ(values.front(), 0) << shown;
        EXPECT_EQ(values.back(), 100) << "nothing may follow 100%: " << shown;
        // Strictly rising values rule out a percentage shown twice as well as a second pass that
        // starts again from zero.
        for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]) << shown;
        // The line ends once the run is done (the terminal turns LF into CR LF).
        EXPECT_EQ(shown.substr(shown.size() - 6), "100%\r\n") << shown;
    }
}

TEST_F(FilesCliTest, NoProgressWhenQuietOrNotOnATerminal) {
    int exitCode = -1;
    const std::string shown =
        OnTerminal(folder, {"export", "-q", "--picture1", "p.bmp", "--width", "1", "--height", "1"}, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(shown, "");
    // Here -q is missing but stderr is captured rather than a terminal. The run above had the
    // terminal and -q, so each condition is tested alone.
    const Outcome o = Export({"--output", "b.tif"});
    EXPECT_EQ(o.err, "");
}

// ---- stopped part-way

// The file-fault library slows every write to a file, so the program is surely stopped while
// writing; with `named`, the file system seems to lack unnamed files, so a named temporary
// stands in the folder while it runs.
struct StopCase {
    const char* name;
    int signal;
    bool named;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StoppedExportTest : public FilesCliTest, public ::testing::WithParamInterface<StopCase> {};

// True once the program holds open a file of the folder with something written in it.
bool WritingInto(pid_t pid, const std::filesystem::path& folder) {
    std::error_code error;
    // The closing slash keeps a sibling folder whose name merely begins the same from matching.
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // The picture is open for reading and has content, so it would pass for output being
        // written. Descriptors can also close between listing and reading the link, which counts
        // as no match.
        if (error || target.string().rfind(prefix, 0) != 0 || target.filename() == "p.bmp") continue;
        struct stat s {};
        // Going through the /proc entry reaches the open file itself, even one that has no name in
        // the folder.
        if (::stat(entry.path().c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_size > 0) return true;
    }
    return false;
}

TEST_P(StoppedExportTest, LeavesTheFolderAsItWas) {
    const StopCase& c = GetParam();
    // The export below has this file as its output, so stopping it must leave the old artwork and
    // not a partial one.
    ASSERT_EQ(Export({"--output", "old.tif"}).exitCode, 0);
    const auto before = folder.entries();
    const auto old = test::ReadBytes(folder / "old.tif");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The environment is changed only after the fork, so the delays and faults reach the
        // exported program and not the test itself.
        if (::chdir(folder.path().c_str()) != 0) std::_Exit(126);
        ::setenv("LD_PRELOAD", LATENTRA_FILE_FAULTS_LIBRARY, 1);
        // The sanitizers' run time must come first; here it need not.
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        ::setenv("LATENTRA_FAULT_WRITE_DELAY_US", "100000", 1);
        if (c.named) ::setenv("LATENTRA_FAULT_NO_TMPFILE", "1", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const std::string program = test::kCliProgram.string();
        // 12 x 12 cm at 1200 dpi: 5669 rows of 709 bytes, some four blocks of writes.
        ::execl(program.c_str(), program.c_str(), "export", "--picture1", "p.bmp", "--width", "12", "--height", "12",
                "--output", "old.tif", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    bool seen = false;
    // Up to 2000 rounds of 2 ms give the child about 4 s to begin. One round is much shorter than
    // the delay set for a single write, so the writing phase is not missed.
    for (int waited = 0; waited < 2000 && !seen; ++waited) {
        seen = WritingInto(child, folder.path());
        if (!seen) ::usleep(2000);
    }
    bool temporaryVisible = false;
    // This has to be read before the signal, since the program removes its temporary when it is
    // stopped.
    for (const std::string& name : folder.entries()) temporaryVisible |= name.rfind(".old.tif.", 0) == 0;
    ::kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked only after the child has been killed and reaped, so that a failure leaves no process
    // behind.
    ASSERT_TRUE(seen) << "the export was never seen writing";
    EXPECT_EQ(temporaryVisible, c.named) << "a named temporary stands in the folder only without unnamed files";
    // The program must die of the signal itself. Cleaning up and then exiting with a code such as
    // 143 would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(folder.entries(), before);
    EXPECT_EQ(test::ReadBytes(folder / "old.tif"), old);
}

// SIGKILL cannot be caught, so no clean-up code runs and only an unnamed file vanishes by itself.
// That is why it is paired with false, while the named temporaries go with signals the program can
// handle.
INSTANTIATE_TEST_SUITE_P(Cases, StoppedExportTest, ::testing::Values(
    StopCase{"Kill", SIGKILL, false},
    StopCase{"Term", SIGTERM, false},
    StopCase{"TermWithANamedTemporary", SIGTERM, true},
    StopCase{"HangUpWithANamedTemporary", SIGHUP, true},
    StopCase{"InterruptWithANamedTemporary", SIGINT, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace latentra
