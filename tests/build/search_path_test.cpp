// Every program and library the build makes: its library search path (DT_RPATH, DT_RUNPATH)
// holds only absolute folders and $ORIGIN-based ones. An empty or relative entry is searched
// from the current folder, so a library planted there would run inside our programs.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct SearchPath {
    const char* kind;  // "RPATH" or "RUNPATH"
    std::string value;
};

std::vector<char> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
std::optional<T> At(const std::vector<char>& bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The search paths of a 64-bit ELF file, from its dynamic section; nullopt for a file that is no
// such ELF file.
std::optional<std::vector<SearchPath>> SearchPaths(const std::filesystem::path& file) {
    const std::vector<char> bytes = ReadWhole(file);
    const auto header = At<Elf64_Ehdr>(bytes, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> sections;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const auto section = At<Elf64_Shdr>(bytes, header->e_shoff + std::uint64_t{i} * header->e_shentsize);
        if (!section) return std::nullopt;
        sections.push_back(*section);
    }
    std::vector<SearchPath> paths;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            const auto entry = At<Elf64_Dyn>(bytes, section.sh_offset + at);
            if (!entry || entry->d_tag == DT_NULL) break;
            if (entry->d_tag != DT_RPATH && entry->d_tag != DT_RUNPATH) continue;
            const std::uint64_t start = strings.sh_offset + entry->d_un.d_val;
            if (start >= bytes.size()) return std::nullopt;
            paths.push_back({entry->d_tag == DT_RPATH ? "RPATH" : "RUNPATH", std::string(bytes.data() + start)});
        }
    }
    return paths;
}

std::vector<std::string> Entries(const std::string& value) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = value.find(':', start);
        entries.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return entries;
        start = colon + 1;
    }
}

bool SafeEntry(const std::string& entry) {
    return entry.starts_with('/') || entry == "$ORIGIN" || entry.starts_with("$ORIGIN/") ||
           entry == "${ORIGIN}" || entry.starts_with("${ORIGIN}/");
}

TEST(SearchPathTest, SafeEntriesOnly) {
    EXPECT_TRUE(SafeEntry("$ORIGIN"));
    EXPECT_TRUE(SafeEntry("$ORIGIN/../bin"));
    EXPECT_TRUE(SafeEntry("/usr/lib"));
    EXPECT_FALSE(SafeEntry(""));
    EXPECT_FALSE(SafeEntry("."));
    EXPECT_FALSE(SafeEntry("lib"));
    EXPECT_FALSE(SafeEntry("$ORIGINAL"));
    EXPECT_EQ(Entries("$ORIGIN:"), (std::vector<std::string>{"$ORIGIN", ""}));
    EXPECT_EQ(Entries(":/usr/lib"), (std::vector<std::string>{"", "/usr/lib"}));
}

// Programs and shared libraries anywhere in the build tree: executable files and *.so files.
bool MayBeLinked(const std::filesystem::directory_entry& entry) {
    if (!entry.is_regular_file()) return false;
    const std::string name = entry.path().filename().string();
    const bool library = name.ends_with(".so") || name.find(".so.") != std::string::npos;
    const auto perms = entry.status().permissions();
    return library || (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

TEST(SearchPathTest, NoBuiltFileSearchesTheCurrentFolder) {
    int programs = 0;
    for (const char* folder : {LATENTRA_BUILD_DIR}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!MayBeLinked(entry)) continue;
            const auto paths = SearchPaths(entry.path());
            if (!paths) continue;
            ++programs;
            for (const SearchPath& path : *paths) {
                for (const std::string& part : Entries(path.value)) {
                    EXPECT_TRUE(SafeEntry(part)) << entry.path() << ": " << path.kind << " [" << path.value
                                                 << "] has the entry '" << part << "'";
                }
            }
        }
    }
    // The shipped programs, the library and the test programs at least were read.
    EXPECT_GE(programs, 5);
}

TEST(SearchPathTest, TheShippedProgramsFindTheLibraryBesideThem) {
    for (const char* name : {"libbandsave.so", "latentra-cli", "latentra"}) {
        const std::filesystem::path file = std::filesystem::path(LATENTRA_BIN_DIR) / name;
        if (!std::filesystem::exists(file)) continue;  // a build without the window
        const auto paths = SearchPaths(file);
        ASSERT_TRUE(paths) << file;
        ASSERT_EQ(paths->size(), 1u) << file;
        EXPECT_EQ(paths->front().value, "$ORIGIN") << file;
    }
}

}  // namespace
