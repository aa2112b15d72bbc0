// bandsave.dll as the Windows program will meet it: loaded by its bare name from the program's
// folder, savetiff0 found by name, the caller's stream errors arriving back with their type,
// and savetiff0 the only name in its export table.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "bandsave/output_stream.h"
#include "test_streams.h"

namespace {

using SaveTiff = decltype(&savetiff0);

class LoadedLibrary : public testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryW(L"bandsave.dll");
        ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
        save = reinterpret_cast<SaveTiff>(reinterpret_cast<void*>(GetProcAddress(module, "savetiff0")));
        ASSERT_NE(save, nullptr) << "GetProcAddress failed: " << GetLastError();
    }
    void TearDown() override {
        if (module != nullptr) FreeLibrary(module);
    }

    HMODULE module = nullptr;
    SaveTiff save = nullptr;
};

TEST_F(LoadedLibrary, WritesTheHeaderThroughTheCallersStream) {
    bandsave_test::MemoryStream stream;
    EXPECT_EQ(save(stream, 0, 1600, 1000, 12000000, 12000000), 326);
    ASSERT_EQ(stream.bytes.size(), 326u);
    const unsigned char start[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 17, 0};
    EXPECT_EQ(std::memcmp(stream.bytes.data(), start, sizeof start), 0);
}

// The exception is thrown and caught in this program; the library's frames only pass it on.
TEST_F(LoadedLibrary, StreamErrorArrivesWithItsOwnType) {
    bandsave_test::FailingStream stream(100);
    EXPECT_THROW(save(stream, 3, 10, 10, 12000000, 12000000), bandsave_test::DiskFull);
    EXPECT_EQ(stream.bytes.size(), 100u);
}

// The names of the export table, read from the loaded image.
TEST_F(LoadedLibrary, ExportsOnlySavetiff0) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) exported.insert(reinterpret_cast<const char*>(base + names[i]));
    EXPECT_EQ(exported, std::set<std::string>{"savetiff0"});
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "bandsave.dll");
}

}  // namespace
