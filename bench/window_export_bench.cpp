// latentra-window-bench: the same export from the window (OK, picture 1, Export, on the offscreen
// platform with the window shown, so its progress bar paints) and from latentra-cli, run in turn
// RUNS times each into the same folder. Prints median, min and max wall time and the CPU time of
// the median run for both, and their ratio; checks that both files hold the same bytes.
//   latentra-window-bench PICTURE1 FOLDER [--dpi N] [--width CM] [--height CM] [--runs N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include "app/dialogs.h"
#include "app/main_window.h"

namespace {

// Answers the save dialog with one path and remembers errors; asks nothing else.
class BenchDialogs final : public latentra::Dialogs {
public:
    QString target;
    // Filled by showError and never cleared, so a single error from the window fails the run at
    // the next check in main.
    QStringList errors;
    // Returns the same path whichever picture is asked for; main must set it before the window's
    // picture button is clicked.
    std::optional<QString> openPicture(int, const QString&) override { return picture; }
    std::optional<QString> typeText(int, const QString&, bool) override { return std::nullopt; }
    std::optional<latentra::ArtworkTarget> saveArtwork(const QString&, const QString&, bool) override {
        return latentra::ArtworkTarget{target, &latentra::SaveFilterFormat(0)};
    }
    // Storing the message instead of showing it keeps a modal box from halting a run that nobody
    // watches.
    void showError(const QString& message) override { errors << message; }
    void beep() override {}
    void openWebPage(const QUrl&) override {}
    QString picture;
};

// The times of one run: wallMs from the steady clock, cpuMs as user plus system time.
struct Run {
    double wallMs;
    double cpuMs;
};

// RUSAGE_SELF covers all threads of this process. RUSAGE_CHILDREN covers only children that have
// ended and been waited for, so measured work that starts a process must also wait for it.
double CpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU readings lie outside the two clock readings, so the cost of getrusage does not count as
// wall time.
template <typename Work>
Run Measure(int who, Work&& work) {
    const double cpu0 = CpuMs(who);
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), CpuMs(who) - cpu0};
}

// Runs the command line and waits for it; its CPU time is counted among the children's.
bool RunCli(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which outlive the execv call; the cast is
    // there because execv takes char* although it leaves the text alone.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The command's own output must not mix with the figures this program prints, so it is
        // discarded before the new program starts.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    // Besides giving the status, this wait is what adds the child's time to RUSAGE_CHILDREN.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes the runs by value, so sorting them leaves the caller's order alone. A baseline of 0 leaves
// out the ratio.
void Report(const char* name, std::vector<Run> runs, double baseline) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    // The middle of 7 runs is index 3; of 4 runs it is index 2, the upper of the two middle ones.
    // The CPU time printed belongs to this same run and is not a median of its own.
    const Run& median = runs[runs.size() / 2];
    std::printf("%s: median %.1f ms (%.1f..%.1f), cpu %.1f ms", name, median.wallMs, runs.front().wallMs,
                runs.back().wallMs, median.cpuMs);
    if (baseline > 0) std::printf(", ratio to the command line %.2f", median.wallMs / baseline);
    std::printf("\n");
}

QByteArray WithoutDate(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    // Blanks bytes 294 to 313, so that two exports made at different seconds still compare equal.
    // A file of 314 bytes or fewer is compared as it stands.
    if (bytes.size() > 314) bytes.replace(294, 20, QByteArray(20, '\0'));  // the header's DateTime
    return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before QApplication is constructed, since that is when Qt picks its platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QString dpi = "4800", width = "21", height = "29.7";
    int runs = 7;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--dpi" && i + 1 < args.size()) {
            dpi = args[++i];
        } else if (a == "--width" && i + 1 < args.size()) {
            width = args[++i];
        } else if (a == "--height" && i + 1 < args.size()) {
            height = args[++i];
        } else if (a == "--runs" && i + 1 < args.size()) {
            // Text that is no number gives 0, which becomes 1. At least one run is needed, because
            // the medians index into the lists of runs.
            runs = std::max(1, args[++i].toInt());
        } else {
            // Unknown words, and an option given last without its value, land here, so a mistyped
            // option usually ends in the usage text through the count below.
            positional << a;
        }
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: latentra-window-bench PICTURE1 FOLDER [--dpi N] [--width CM] [--height CM] "
                             "[--runs N]\n");
        return 2;
    }
    const QString picture = QFileInfo(positional[0]).absoluteFilePath();
    const QDir folder(positional[1]);
    const QString cli = QCoreApplication::applicationDirPath() + "/latentra-cli";

    // The window's own folder, so its settings file lands nowhere that matters.
    QTemporaryDir programFolder;
    BenchDialogs dialogs;
    dialogs.picture = picture;
    latentra::TForm1 window(programFolder.path(), dialogs);
    window.show();
    QCoreApplication::processEvents();
    window.Edit1->setText(width);
    window.Edit2->setText(height);
    window.ComboBox1->setEditText(dpi);
    // The values 12, 3 and 3 are repeated in the command further down; change both places together
    // or the two files will differ.
    window.Edit4->setText("12");
    window.Edit5->setText("3");
    window.Edit6->setText("3");
    window.Button1Click();
    window.BitBtn2Click();
    // Checked before any timing, so a picture or a size the window refused ends the program
    // instead of being measured.
    if (!window.BitBtn5->isEnabled() || !dialogs.errors.isEmpty()) {
        std::fprintf(stderr, "the window did not get ready to export: %s\n", qPrintable(dialogs.errors.join("; ")));
        return 1;
    }

    const QString windowFile = folder.filePath("window.tif");
    const QString cliFile = folder.filePath("cli.tif");
    dialogs.target = windowFile;
    const std::vector<std::string> command{cli.toStdString(), "export",      "--picture1", picture.toStdString(),
                                           "--width",         width.toStdString(), "--height", height.toStdString(),
                                           "--dpi",           dpi.toStdString(),   "--line-width", "12",
                                           "--dot-width",     "3",                 "--shift",   "3",
                                           "--output",        cliFile.toStdString()};
    std::vector<Run> fromWindow, fromCli;
    bool same = true;
    for (int i = 0; i < runs; ++i) {
        // Both files go before each pair, so every run creates its file anew. The sync before each
        // timed export writes pending data out first, so that one run does not pay for the writes
        // of the one before.
        QFile::remove(windowFile);
        QFile::remove(cliFile);
        ::sync();
        fromWindow.push_back(Measure(RUSAGE_SELF, [&] { window.BitBtn5Click(); }));
        ::sync();
        bool cliOk = false;
        fromCli.push_back(Measure(RUSAGE_CHILDREN, [&] { cliOk = RunCli(command); }));
        if (!cliOk || !dialogs.errors.isEmpty()) {
            std::fprintf(stderr, "an export failed: %s\n", qPrintable(dialogs.errors.join("; ")));
            return 1;
        }
        // One pair is enough for the comparison, which reads both files whole into memory.
        if (i == 0) same = WithoutDate(windowFile) == WithoutDate(cliFile);
    }
    // The size has to be read before the files are removed.
    const qint64 bytes = QFileInfo(windowFile).size();
    QFile::remove(windowFile);
    QFile::remove(cliFile);

    std::printf("# %s x %s cm at %s dpi, line width 12, line mode: %lld bytes each, %d runs, files %s\n",
                qPrintable(width), qPrintable(height), qPrintable(dpi), static_cast<long long>(bytes), runs,
                same ? "identical but for the date" : "DIFFERENT");
    // The window's ratio needs the command line's median, and Report sorts only its own copy, so
    // the median is found here as well.
    std::vector<Run> sorted = fromCli;
    std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    Report("command line (whole process)", fromCli, 0);
    Report("window (Export click to the end)", fromWindow, sorted[sorted.size() / 2].wallMs);
    return same ? 0 : 1;
}
