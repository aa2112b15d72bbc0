// The atomic file on the real file system: what it refuses before writing, what it replaces,
// the permissions it gives, links, long names and what a failure leaves.
#include "export/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"
#include "tests/support/unprivileged.h"

namespace latentra {
namespace {

using test::Slurp;
using test::TempFolder;

// One complete save through the class under test: construct, write, commit. An Error from any of
// the three passes to the caller, so a test can wrap the whole call in Thrown.
void Put(const std::filesystem::path& file, const std::string& text) {
    AtomicFile out(file);
    out.write(text.data(), text.size());
    out.commit();
}

// Prepares a file without AtomicFile. The temporary stream closes at the end of its statement, so
// the text is on disk before the mode changes; chmod then sets the exact mode, which the umask
// does not filter. A failing ASSERT leaves only this helper, not the calling test.
void Plain(const std::filesystem::path& file, const std::string& text, mode_t mode = 0644) {
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

mode_t ModeOf(const std::filesystem::path& file) {
    struct stat s {};
    EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
    // 07777 drops the file type bits and keeps the permission bits together with setuid, setgid
    // and sticky.
    return s.st_mode & 07777;
}

// An unchanged number after a save means the file was rewritten in place; a new file renamed over
// it would bring its own inode.
ino_t InodeOf(const std::filesystem::path& file) {
    struct stat s {};
    EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
    return s.st_ino;
}

// The message of what `body` throws, or "" when it throws nothing.
template <typename Body>
std::string Thrown(Body body) {
    // Only Error is caught. Another exception type passes through and fails the test instead of
    // being taken for a message.
    try {
        body();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Sets the umask for one test and puts the old one back.
class Umask {
public:
    // The umask can only be read by setting it, and it belongs to the whole process, so the old
    // value is taken from this very call and restored by the destructor.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(AtomicFile, ANewFileGetsTheUmasksPermissions) {
    TempFolder folder;
    // 0666 & ~mask gives 0644, 0640, 0600 and 0666 for the four masks.
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        const Umask scoped(mask);
        // to_string prints the mask in decimal, so 022 gives new-18.tif. Each mask needs a name of
        // its own, or the later rounds would replace a file and keep its mode.
        const auto file = folder / ("new-" + std::to_string(mask) + ".tif");
        Put(file, "new");
        EXPECT_EQ(ModeOf(file), 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
    TempFolder folder;
    const Umask scoped(022);
    // Under umask 022 a new file could get neither the group write bit of 0660 nor the execute
    // bits of 0755, so these modes survive only if they are carried over from the old file. All
    // four let the owner write, which Plain needs to refill the file in the next round.
    for (const mode_t mode : {mode_t{0600}, mode_t{0604}, mode_t{0755}, mode_t{0660}}) {
        const auto file = folder / "old.tif";
        Plain(file, "old", mode);
        Put(file, "new");
        EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
        EXPECT_EQ(Slurp(file), "new");
    }
}

TEST(AtomicFile, ReplacesTheContentAndLeavesNothingElse) {
    TempFolder folder;
    // The old text is the longer one, so a save that overwrote without cutting the file would
    // leave its tail behind.
    Plain(folder / "a.tif", "the old artwork, longer than the new one");
    Put(folder / "a.tif", "new");
    EXPECT_EQ(Slurp(folder / "a.tif"), "new");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tif"});
}

TEST(AtomicFile, WithoutCommitTheFolderStaysAsItWas) {
    TempFolder folder;
    Plain(folder / "a.tif", "old");
    {
        // The inner blocks end each AtomicFile before the checks run, so its destructor has
        // already discarded the data: once with an existing target, once with a new name.
        AtomicFile out(folder / "a.tif");
        out.write("half of the new", 15);
    }
    {
        AtomicFile out(folder / "b.tif");
        out.write("never finished", 14);
    }
    EXPECT_EQ(Slurp(folder / "a.tif"), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tif"});
}

TEST(AtomicFile, NothingIsVisibleBeforeCommit) {
    TempFolder folder;
    AtomicFile out(folder / "a.tif");
    out.write("content", 7);
    // Data already written must not show under a temporary name either, so the whole listing is
    // compared, not just a.tif.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
    out.commit();
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tif"});
}

// `make` is a plain function pointer, which a lambda without captures converts to. It receives the
// folder as an argument because that folder exists only once the test runs.
struct SpecialCase {
    const char* name;
    std::filesystem::path (*make)(const TempFolder&);  // the target
    const char* message;                               // what the error says after the name
};

class AtomicFileRefusalTest : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(AtomicFileRefusalTest, RefusesBeforeWritingAnything) {
    TempFolder folder;
    const std::filesystem::path target = GetParam().make(folder);
    // Listed after `make`, which itself adds the special file to the folder.
    const auto before = folder.entries();
    struct stat was {};
    // lstat describes a link itself and not its target, so a link swapped for a regular file shows
    // as a new mode and inode. It also works on the link loop, where stat would fail.
    ASSERT_EQ(::lstat(target.c_str(), &was), 0);
    // Construction alone has to throw; no write or commit follows.
    const std::string message = Thrown([&] { AtomicFile out(target); });
    // The message names the path the caller gave, so for a link it is the link's own name.
    EXPECT_NE(message.find(target.string()), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    struct stat now {};
    ASSERT_EQ(::lstat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_ino, was.st_ino);
    // The device number tells whether /dev/null is still the same device.
    EXPECT_EQ(now.st_rdev, was.st_rdev);
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileRefusalTest, ::testing::Values(
    SpecialCase{"DevNull", [](const TempFolder&) { return std::filesystem::path("/dev/null"); }, "not a regular file"},
    SpecialCase{"LinkToDevNull", [](const TempFolder& f) {
        std::filesystem::create_symlink("/dev/null", f / "null.tif");
        return f / "null.tif";
    }, "not a regular file"},
    SpecialCase{"Fifo", [](const TempFolder& f) {
        // A plain open of a pipe for writing waits until a reader comes, so a refusal that came
        // only after such an open would hang the test.
        EXPECT_EQ(::mkfifo((f / "pipe.tif").c_str(), 0644), 0);
        return f / "pipe.tif";
    }, "not a regular file"},
    SpecialCase{"Socket", [](const TempFolder& f) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (f / "sock.tif").string();
        // The zeroed address and the size less one keep the path terminated. A path longer than
        // the field would be cut, and the socket would then appear under another name than the one
        // returned.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // bind is what creates the entry in the folder; it stays there after the descriptor is
        // closed.
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
        return f / "sock.tif";
    }, "not a regular file"},
    SpecialCase{"Directory", [](const TempFolder& f) {
        std::filesystem::create_directory(f / "dir.tif");
        return f / "dir.tif";
    }, "Is a directory"},
    SpecialCase{"ReadOnly", [](const TempFolder& f) {
        Plain(f / "kept.tif", "kept", 0444);
        return f / "kept.tif";
    }, "kept.tif is read-only"},
    SpecialCase{"LinkToReadOnly", [](const TempFolder& f) {
        Plain(f / "kept.tif", "kept", 0444);
        // A relative link target is resolved from the folder that holds the link, not from the
        // current directory.
        std::filesystem::create_symlink("kept.tif", f / "link.tif");
        return f / "link.tif";
    }, "is read-only"},
    SpecialCase{"LinkLoop", [](const TempFolder& f) {
        // The two links name each other, so following either never reaches a file, and the
        // system's own text for that is expected.
        std::filesystem::create_symlink("b.tif", f / "a.tif");
        std::filesystem::create_symlink("a.tif", f / "b.tif");
        return f / "a.tif";
    }, "Too many levels of symbolic links"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AtomicFile, ReadOnlyTargetKeepsItsContent) {
    TempFolder folder;
    Plain(folder / "kept.tif", "kept", 0444);
    // Compares the whole message, where the refusal cases look for parts of it. The constructor
    // throws inside Put, so its write and commit are never reached.
    EXPECT_EQ(Thrown([&] { Put(folder / "kept.tif", "new"); }), (folder / "kept.tif").string() + " is read-only");
    EXPECT_EQ(Slurp(folder / "kept.tif"), "kept");
}

TEST(AtomicFile, RefusesAnOutputThatIsAlsoAnInput) {
    TempFolder folder;
    Plain(folder / "p.bmp", "picture");
    std::filesystem::create_symlink("p.bmp", folder / "link.bmp");
    std::filesystem::create_hard_link(folder / "p.bmp", folder / "hard.bmp");
    std::filesystem::create_directory(folder / "sub");
    // Pairs of output and input that are one file under different spellings. The hard link is the
    // hardest: the two paths stay different even with every link resolved, so only the identity of
    // the file itself can match them.
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {
        {folder / "p.bmp", folder / "p.bmp"},
        {folder / "p.bmp", folder / "sub" / ".." / "p.bmp"},
        {folder / "link.bmp", folder / "p.bmp"},
        {folder / "p.bmp", folder / "link.bmp"},
        {folder / "hard.bmp", folder / "p.bmp"},
    };
    for (const auto& [output, input] : cases) {
        // other.bmp does not exist. A missing input must neither raise an error of its own nor end
        // the search before the second input is compared.
        const std::string message = Thrown([&] { AtomicFile out(output, {folder / "other.bmp", input}); });
        EXPECT_EQ(message, "Cannot write " + output.string() + ": it is also an input file") << output << " " << input;
        EXPECT_EQ(Slurp(folder / "p.bmp"), "picture");
    }
    // A different file of the same content is no input.
    Plain(folder / "copy.bmp", "picture");
    // Never committed, so only the constructor's acceptance is tested here.
    EXPECT_EQ(Thrown([&] { AtomicFile out(folder / "copy.bmp", {folder / "p.bmp"}); }), "");
}

TEST(AtomicFile, WritesThroughASymbolicLink) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    Plain(folder / "real" / "a.tif", "old", 0640);
    std::filesystem::create_symlink("real/a.tif", folder / "link.tif");
    std::filesystem::create_symlink(folder / "link.tif", folder / "second.tif");  // a link to a link
    Put(folder / "second.tif", "new");
    // A rename onto the name given would have turned the link into a regular file and left
    // real/a.tif with the old text.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.tif"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "second.tif"));
    EXPECT_EQ(Slurp(folder / "real" / "a.tif"), "new");
    EXPECT_EQ(ModeOf(folder / "real" / "a.tif"), 0640u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"link.tif", "real", "second.tif"}));
    // The listing above shows `real` only as one entry, so its inside is looked at separately.
    EXPECT_EQ(std::filesystem::directory_iterator(folder / "real")->path().filename(), "a.tif");
}

TEST(AtomicFile, ADanglingLinkCreatesTheFileItNames) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    // The link's target does not exist yet, so it has to be worked out from the link's text,
    // relative to the link's folder.
    std::filesystem::create_symlink("real/new.tif", folder / "link.tif");
    Put(folder / "link.tif", "new");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.tif"));
    EXPECT_EQ(Slurp(folder / "real" / "new.tif"), "new");
}

TEST(AtomicFile, EveryHardLinkSeesTheNewContent) {
    TempFolder folder;
    Plain(folder / "a.tif", "the old content", 0640);
    std::filesystem::create_hard_link(folder / "a.tif", folder / "b.tif");
    // A rename would give a.tif a new inode and leave b.tif with the old content. The unchanged
    // inode shows that the file was rewritten, and the shorter text that it was cut too.
    const ino_t inode = InodeOf(folder / "a.tif");
    Put(folder / "a.tif", "new");
    EXPECT_EQ(Slurp(folder / "a.tif"), "new");
    EXPECT_EQ(Slurp(folder / "b.tif"), "new");
    EXPECT_EQ(InodeOf(folder / "a.tif"), inode);
    EXPECT_EQ(ModeOf(folder / "a.tif"), 0640u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a.tif", "b.tif"}));
}

TEST(AtomicFile, NamesOfTheFileSystemsFullLength) {
    TempFolder folder;
    // 255 bytes is the usual longest name on Linux file systems. A temporary name made by adding a
    // suffix to the target's would pass it, hence the lengths just below and at the limit.
    for (const std::size_t length : {248u, 250u, 254u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".tif";
        Put(folder / name, "first");
        // The first save creates the file and the second replaces it, so both ways run at each
        // length.
        Put(folder / name, "second");
        EXPECT_EQ(Slurp(folder / name), "second") << length;
    }
    EXPECT_EQ(folder.entries().size(), 4u);
}

TEST(AtomicFile, AMissingFolderIsReported) {
    TempFolder folder;
    const auto target = folder / "none" / "a.tif";
    // The constructor reports this, before any data is handed over, and names the target rather
    // than a temporary file.
    EXPECT_EQ(Thrown([&] { AtomicFile out(target); }), "Cannot create " + target.string() + ": No such file or directory");
}

TEST(AtomicFile, AFolderTheUserCannotWriteRewritesAWritableTargetInPlace) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "locked");
    Plain(folder / "locked" / "a.tif", "the old, longer content", 0666);
    // Without write permission on the folder no name can be added or replaced in it, so a rename
    // is ruled out while the 0666 file itself stays writable. It has to come after Plain has
    // created the file.
    ASSERT_EQ(::chmod((folder / "locked").c_str(), 0555), 0);
    // The other user needs search permission on the outer folder to reach the locked one.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const ino_t inode = InodeOf(folder / "locked" / "a.tif");
    const int status = test::RunUnprivileged([&] {
        Put(folder / "locked" / "a.tif", "new");
        // A new file cannot be made there, as with a plain write.
        const std::string message = Thrown([&] { Put(folder / "locked" / "b.tif", "new"); });
        // The body reports through its return value: 3 marks a wrong or absent message, apart from
        // the status for privileges that could not be dropped.
        return message.find("Permission denied") == std::string::npos ? 3 : 0;
    });
    if (status == test::kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(folder / "locked" / "a.tif"), "new");
    EXPECT_EQ(InodeOf(folder / "locked" / "a.tif"), inode);
    ::chmod((folder / "locked").c_str(), 0755);
    EXPECT_EQ(std::vector<std::string>{"a.tif"},
              std::vector<std::string>{std::filesystem::directory_iterator(folder / "locked")->path().filename()});
}

TEST(AtomicFile, AFileTheUserMayNotWriteIsReadOnly) {
    TempFolder folder;
    Plain(folder / "theirs.tif", "theirs", 0644);  // owned by another user, not writable for ours
    // Anyone may add and rename entries here, so a rename over theirs.tif could succeed. The
    // refusal must therefore come from the file's own permissions.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const int status = test::RunUnprivileged([&] {
        const std::string message = Thrown([&] { Put(folder / "theirs.tif", "new"); });
        return message == (folder / "theirs.tif").string() + " is read-only" ? 0 : 3;
    }, /*otherUser=*/true);
    if (status == test::kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(folder / "theirs.tif"), "theirs");
}

}  // namespace
}  // namespace latentra
