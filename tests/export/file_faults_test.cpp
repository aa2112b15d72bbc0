// What the written files promise when the system's calls misbehave: the content is on disc
// before it gets its name, the folder after; a failed rename, link or flush is reported and
// leaves nothing; writes cut short are carried on from where they stopped. The file-fault
// library linked into this program stands between the code and the C library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "engine/error.h"
#include "export/atomic_file.h"
#include "export/decoder_film.h"
#include "export/export_artwork.h"
#include "tests/support/cell_grids.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;

std::vector<FileFaultEvent> Events() {
    std::vector<FileFaultEvent> events(4096);
    const std::size_t n = FileFaultsCopyEvents(events.data(), events.size());
    events.resize(std::min(n, events.size()));
    return events;
}

struct stat StatOf(const std::filesystem::path& file) {
    struct stat s {};
    EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
    return s;
}

// The sequence number of the first event matching, or 0.
template <typename Match>
unsigned long First(const std::vector<FileFaultEvent>& events, Match match) {
    for (const FileFaultEvent& e : events) {
        if (match(e)) return e.Sequence;
    }
    return 0;
}

// Everything a durable replacement needs, in order: the file's complete content flushed, then
// the name given (link or rename), then the folder flushed.
void ExpectDurable(const std::filesystem::path& file) {
    const auto events = Events();
    const struct stat written = StatOf(file);
    const struct stat folder = StatOf(file.parent_path());
    const unsigned long flushed = First(events, [&](const FileFaultEvent& e) {
        return e.Call == FileFaultCall::Fsync && e.Inode == written.st_ino && e.Device == written.st_dev &&
               e.Size == static_cast<std::uint64_t>(written.st_size);
    });
    const unsigned long named = First(events, [&](const FileFaultEvent& e) {
        return (e.Call == FileFaultCall::Rename || e.Call == FileFaultCall::Link) && file == e.Path;
    });
    const unsigned long folderFlushed = First(events, [&](const FileFaultEvent& e) {
        return e.Call == FileFaultCall::Fsync && e.Directory && e.Inode == folder.st_ino && e.Sequence > named;
    });
    EXPECT_NE(flushed, 0u) << "the complete file was never flushed: " << file;
    EXPECT_NE(named, 0u) << "never named " << file;
    EXPECT_LT(flushed, named) << "named before its content was flushed";
    EXPECT_NE(folderFlushed, 0u) << "the folder was not flushed after the new name";
}

// Both ways to a new file: unnamed (linked in when complete) and the hidden named temporary.
class FileFaultsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        FileFaultsReset();
        FileFaultsNoUnnamedFiles(GetParam());
        test::WriteBitmap(folder / "p.bmp", 5, 4, [](int x, int y) { return (x + y) % 2 == 0; });
    }
    void TearDown() override { FileFaultsReset(); }

    ExportJob Job() const {
        ExportJob job;
        job.Grid = test::GridOf(12, 20, 10);
        job.DotWidth = 3;
        job.Dpi = 12000000;
        job.ShiftRange = 3;
        job.Picture1 = folder / "p.bmp";
        job.Output = folder / "out.tif";
        return job;
    }
    std::string ExportError(const ExportJob& job) {
        try {
            ExportArtwork(job, {});
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    TempFolder folder;
};

TEST_P(FileFaultsTest, ANewArtworkIsFlushedBeforeItIsNamed) {
    ExportArtwork(Job(), {});
    ExpectDurable(folder / "out.tif");
}

TEST_P(FileFaultsTest, AReplacedArtworkIsFlushedBeforeItIsNamed) {
    std::ofstream(folder / "out.tif") << "old";
    ExportArtwork(Job(), {});
    ExpectDurable(folder / "out.tif");
}

TEST_P(FileFaultsTest, TheDecoderFilmIsFlushedBeforeItIsNamed) {
    DecoderFilmJob film;
    film.Grid = test::GridOf(12, 20, 10);
    film.Dpi = 12000000;
    film.Opaque = 6;
    film.Output = folder / "film.tif";
    WriteDecoderFilm(film, {});
    ExpectDurable(folder / "film.tif");
}

TEST_P(FileFaultsTest, TheSettingsFileIsFlushedBeforeItIsNamed) {
    WriteSettingsFile(folder / "vemo10.ini", DefaultSettings());
    ExpectDurable(folder / "vemo10.ini");
    FileFaultsReset();
    FileFaultsNoUnnamedFiles(GetParam());
    WriteSettingsFile(folder / "vemo10.ini", DefaultSettings());
    ExpectDurable(folder / "vemo10.ini");
}

TEST_P(FileFaultsTest, ShortWritesGiveTheSameFile) {
    ExportJob job = Job();
    job.Grid = test::GridOf(12, 300, 40);  // rows of 450 bytes, more than one block
    ExportArtwork(job, {});
    const auto whole = test::TiffBytesWithoutTime(job.Output);
    job.Output = folder / "short.tif";
    FileFaultsShortWrites(true);
    ExportArtwork(job, {});
    FileFaultsShortWrites(false);
    EXPECT_EQ(test::TiffBytesWithoutTime(job.Output), whole);

    // Bands of more than FileStream::kGatherBytes go out as gathered writes, cut short too.
    job.Grid = test::GridOf(12, 1500, 6);  // bands of 27,000 bytes
    job.Output = folder / "wide.tif";
    ExportArtwork(job, {});
    const auto wide = test::TiffBytesWithoutTime(job.Output);
    job.Output = folder / "wide-short.tif";
    FileFaultsShortWrites(true);
    ExportArtwork(job, {});
    FileFaultsShortWrites(false);
    EXPECT_EQ(test::TiffBytesWithoutTime(job.Output), wide);

    WriteSettingsFile(folder / "whole.ini", DefaultSettings());
    FileFaultsShortWrites(true);
    WriteSettingsFile(folder / "short.ini", DefaultSettings());
    FileFaultsShortWrites(false);
    EXPECT_EQ(test::ReadBytes(folder / "short.ini"), test::ReadBytes(folder / "whole.ini"));
}

struct Failure {
    const char* name;
    FileFaultCall call;
    int error;
    bool existing;  // whether the target exists before
    bool named;     // through a named temporary rather than an unnamed file
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class FileFailureTest : public ::testing::TestWithParam<Failure> {
protected:
    void SetUp() override {
        FileFaultsReset();
        FileFaultsNoUnnamedFiles(GetParam().named);
        test::WriteBitmap(folder / "p.bmp", 5, 4, [](int x, int y) { return (x + y) % 2 == 0; });
    }
    void TearDown() override { FileFaultsReset(); }
    TempFolder folder;
};

TEST_P(FileFailureTest, IsReportedAndLeavesTheFolderAsItWas) {
    const Failure& f = GetParam();
    if (f.existing) std::ofstream(folder / "out.tif") << "the old artwork";
    const auto before = folder.entries();
    ExportJob job;
    job.Grid = test::GridOf(12, 20, 10);
    job.DotWidth = 3;
    job.Dpi = 12000000;
    job.ShiftRange = 3;
    job.Picture1 = folder / "p.bmp";
    job.Output = folder / "out.tif";
    FileFaultsFailNext(f.call, f.error);
    std::string message;
    try {
        ExportArtwork(job, {});
    } catch (const Error& e) {
        message = e.what();
    }
    ASSERT_NE(First(Events(), [&](const FileFaultEvent& e) { return e.Call == f.call; }), 0u)
        << "the call to fail was never made";
    EXPECT_NE(message.find(job.Output.string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(f.error)), std::string::npos) << message;
    EXPECT_EQ(folder.entries(), before);
    if (f.existing) {
        EXPECT_EQ(test::Slurp(job.Output), "the old artwork");
    }
}

// An unnamed file is linked in under the target's name when there is none, else under a hidden
// name renamed over the target; a named temporary is only renamed.
INSTANTIATE_TEST_SUITE_P(Cases, FileFailureTest, ::testing::Values(
    Failure{"FlushFails", FileFaultCall::Fsync, EIO, true, false},
    Failure{"FlushOfANewFileFails", FileFaultCall::Fsync, EIO, false, false},
    Failure{"RenameFails", FileFaultCall::Rename, EXDEV, true, false},
    Failure{"LinkFails", FileFaultCall::Link, EMLINK, false, false},
    Failure{"LinkBeforeRenameFails", FileFaultCall::Link, ENOSPC, true, false},
    Failure{"PermissionsFail", FileFaultCall::Fchmod, EPERM, true, false},
    Failure{"FlushFailsNamed", FileFaultCall::Fsync, EIO, true, true},
    Failure{"FlushOfANewFileFailsNamed", FileFaultCall::Fsync, EIO, false, true},
    Failure{"RenameFailsNamed", FileFaultCall::Rename, EXDEV, true, true},
    Failure{"RenameOfANewFileFailsNamed", FileFaultCall::Rename, EIO, false, true},
    Failure{"PermissionsFailNamed", FileFaultCall::Fchmod, EPERM, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(FileFaultsTest, SettingsKeepTheOldFileWhenTheRenameFails) {
    WriteSettingsFile(folder / "vemo10.ini", DefaultSettings());
    const auto before = test::ReadBytes(folder / "vemo10.ini");
    Settings changed = DefaultSettings();
    changed.Contacts[0] = "changed";
    FileFaultsFailNext(FileFaultCall::Rename, EIO);
    EXPECT_THROW(WriteSettingsFile(folder / "vemo10.ini", changed), SettingsError);
    EXPECT_EQ(test::ReadBytes(folder / "vemo10.ini"), before);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p.bmp", "vemo10.ini"}));
}

TEST_P(FileFaultsTest, ANewFileGetsTheUmasksPermissionsAReplacedOneItsOwn) {
    const mode_t old = ::umask(027);
    ExportArtwork(Job(), {});
    EXPECT_EQ(StatOf(folder / "out.tif").st_mode & 07777, 0640u);
    ::umask(022);
    ::chmod((folder / "out.tif").c_str(), 0604);
    ExportArtwork(Job(), {});
    EXPECT_EQ(StatOf(folder / "out.tif").st_mode & 07777, 0604u);
    ::umask(old);
}

TEST_P(FileFaultsTest, NamesOfTheFileSystemsFullLength) {
    // The hidden name beside the target must fit the same limit as the target's.
    for (const std::size_t length : {248u, 255u}) {
        const auto file = folder / (std::string(length - 4, 'n') + ".ini");
        WriteSettingsFile(file, DefaultSettings());
        WriteSettingsFile(file, DefaultSettings());
        EXPECT_EQ(ReadSettingsFile(file), DefaultSettings()) << length;
    }
    EXPECT_EQ(folder.entries().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileFaultsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "NamedTemporary" : "UnnamedFile"; });

}  // namespace
}  // namespace latentra
