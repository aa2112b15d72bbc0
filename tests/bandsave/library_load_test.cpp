// libbandsave.so as the program meets it: loaded by its bare name, savetiff0 found by name,
// errors thrown by the caller's stream arriving back intact, and nothing else exported.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bandsave/output_stream.h"
#include "test_streams.h"

namespace {

using SaveTiff = decltype(&savetiff0);

class LoadedLibrary : public testing::Test {
protected:
    // RTLD_NOW resolves the library's undefined symbols at load time, so a missing one fails here
    // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global scope; the
    // function is reached only through dlsym.
    void SetUp() override {
        handle = dlopen("libbandsave.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // The type is taken from the declaration in the header. decltype does not evaluate its
        // operand, so the test program needs no link-time reference to savetiff0.
        save = reinterpret_cast<SaveTiff>(dlsym(handle, "savetiff0"));
        ASSERT_NE(save, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (handle) dlclose(handle);
    }

    // Asks the loader which file it mapped for this handle. The result is an empty path when it
    // gives no answer.
    std::filesystem::path loadedFile() const {
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
        return map->l_name;
    }

    void* handle = nullptr;
    SaveTiff save = nullptr;
};

TEST_F(LoadedLibrary, FoundBesideThePrograms) {
    const std::filesystem::path expected =
        std::filesystem::path(LATENTRA_BIN_DIR) / "libbandsave.so";
    // equivalent compares the files themselves, so another spelling of the path or a symbolic link
    // to the same file still counts.
    EXPECT_TRUE(std::filesystem::equivalent(loadedFile(), expected)) << loadedFile();
}

TEST_F(LoadedLibrary, WritesTheHeaderThroughTheCallersStream) {
    bandsave_test::MemoryStream stream;
    // The return value must match the number of bytes that reached the stream.
    EXPECT_EQ(save(stream, 0, 1600, 1000, 12000000, 12000000), 326);
    ASSERT_EQ(stream.bytes.size(), 326u);
    // The start of a little-endian TIFF: the mark II, the number 42, the first directory at offset
    // 8, and there a count of 17 entries.
    const unsigned char start[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 17, 0};
    EXPECT_EQ(std::memcmp(stream.bytes.data(), start, sizeof start), 0);
}

// The exception is thrown and caught in this program; the library's frames only pass it on.
TEST_F(LoadedLibrary, StreamErrorArrivesWithItsOwnType) {
    bandsave_test::FailingStream stream(100);
    EXPECT_THROW(save(stream, 3, 10, 10, 12000000, 12000000), bandsave_test::DiskFull);
    // The 100 bytes accepted before the failure are all there is; nothing is written once the
    // stream has thrown.
    EXPECT_EQ(stream.bytes.size(), 100u);
}

// The dynamic symbols and dependencies, read straight from the ELF file.
struct DynamicInfo {
    std::set<std::string> exported;
    std::vector<std::string> needed;
    std::string soname;
};

// A missing, short or non-64-bit file yields an empty result, which then fails the comparison with
// the expected names.
DynamicInfo readDynamicInfo(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    DynamicInfo info;
    if (file.size() < sizeof(Elf64_Ehdr)) return info;
    Elf64_Ehdr header;
    // The headers are copied out with memcpy because a char buffer promises no alignment for the
    // ELF structures.
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return info;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    auto stringAt = [&](const Elf64_Shdr& table, std::size_t offset) {
        return std::string(file.data() + table.sh_offset + offset);
    };
    for (const Elf64_Shdr& section : sections) {
        // For the two section types used below, sh_link is the index of the string table that
        // holds their names.
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        if (section.sh_type == SHT_DYNSYM) {
            const std::size_t count = section.sh_size / sizeof(Elf64_Sym);
            // Entry 0 of a symbol table is reserved and names nothing.
            for (std::size_t i = 1; i < count; ++i) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof symbol,
                            sizeof symbol);
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // Undefined symbols are imports and do not count. Weak and unique ones do, since
                // C++ inline and template code is often exported that way.
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK ||
                                                     binding == STB_GNU_UNIQUE))
                    info.exported.insert(stringAt(strings, symbol.st_name));
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const std::size_t count = section.sh_size / sizeof(Elf64_Dyn);
            for (std::size_t i = 0; i < count; ++i) {
                Elf64_Dyn entry;
                std::memcpy(&entry, file.data() + section.sh_offset + i * sizeof entry,
                            sizeof entry);
                // For these two tags d_val is an offset into the string table, not an address.
                if (entry.d_tag == DT_NEEDED)
                    info.needed.push_back(stringAt(strings, entry.d_un.d_val));
                if (entry.d_tag == DT_SONAME) info.soname = stringAt(strings, entry.d_un.d_val);
            }
        }
    }
    return info;
}

TEST_F(LoadedLibrary, ExportsOnlySavetiff0) {
    const DynamicInfo info = readDynamicInfo(loadedFile());
    EXPECT_EQ(info.exported, std::set<std::string>{"savetiff0"});
    EXPECT_EQ(info.soname, "libbandsave.so");
    // The toolchain's own run-time libraries at most (the sanitizers' in a sanitizer build).
    const std::vector<std::string> allowed = {"libc.so", "libm.so", "libgcc_s.so", "libstdc++.so",
                                              "libasan.so", "libubsan.so"};
    for (const std::string& library : info.needed) {
        bool ok = false;
        // A match at position 0 allows version endings: libc.so accepts libc.so.6 but not
        // libcrypt.so.1.
        for (const std::string& prefix : allowed) ok = ok || library.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << library;
    }
}

}  // namespace
