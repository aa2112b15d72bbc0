// Pictures that are not regular files, given to the commands that read pictures: each is refused
// at once, before the output exists, naming the file, and the folder is left as it was (a FIFO
// used to block the export after its temporary file had been made).
#include <gtest/gtest.h>
#include <sys/stat.h>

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

struct SpecialPicture {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // all of stderr
};

class SpecialPictureTest : public ::testing::TestWithParam<SpecialPicture> {};

TEST_P(SpecialPictureTest, IsRefusedBeforeTheOutputExists) {
    TempFolder folder;
    test::WriteBitmap(folder / "p.bmp", 16, 16, [](int x, int) { return x > 7; });
    ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.bmp");
    std::filesystem::create_directory(folder / "folder.bmp");
    const auto before = folder.entries();
    const Outcome o = RunProgram(folder, GetParam().arguments);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, GetParam().message);
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialPictureTest, ::testing::Values(
    SpecialPicture{"FifoAsPicture1", {"export", "--picture1", "pipe.bmp", "--width", "2", "--height", "2", "--output", "a.tif"},
                   "latentra-cli: Cannot read picture pipe.bmp: not a regular file\n"},
    SpecialPicture{"FifoAsPicture2",
                   {"export", "--picture1", "p.bmp", "--picture2", "pipe.bmp", "--width", "2", "--height", "2", "--output", "a.tif"},
                   "latentra-cli: Cannot read picture pipe.bmp: not a regular file\n"},
    SpecialPicture{"DeviceAsPicture", {"export", "--picture1", "zero.bmp", "--width", "2", "--height", "2", "--output", "a.tif"},
                   "latentra-cli: Cannot read picture zero.bmp: not a regular file\n"},
    SpecialPicture{"FolderAsPicture", {"export", "--picture1", "folder.bmp", "--width", "2", "--height", "2", "--output", "a.tif"},
                   "latentra-cli: Cannot read picture folder.bmp: is a folder, not a file\n"},
    SpecialPicture{"FifoWithReveal",
                   {"export", "--picture1", "pipe.bmp", "--width", "2", "--height", "2", "--output", "a.tif", "--reveal", "v.png"},
                   "latentra-cli: Cannot read picture pipe.bmp: not a regular file\n"},
    SpecialPicture{"FifoAsArtwork", {"reveal", "pipe.bmp", "--line-width", "12", "--output", "v.png"},
                   "latentra-cli: Cannot read pipe.bmp: not a regular file\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra
