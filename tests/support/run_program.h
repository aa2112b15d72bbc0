// Runs a program as a user would, in a folder of its own, with stdout and stderr captured apart.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_bmp.h"

namespace latentra::test {

inline const std::filesystem::path kCliProgram = std::filesystem::path(LATENTRA_BIN_DIR) / "latentra-cli";

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One shell word, whatever the text holds.
inline std::string Quote(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `program` (latentra-cli by default) in `folder` with `arguments`.
inline Outcome RunProgram(const TempFolder& folder, const std::vector<std::string>& arguments,
                          const std::filesystem::path& program = kCliProgram) {
    std::string command = "cd " + Quote(folder.path().string()) + " && " + Quote(program.string());
    for (const auto& a : arguments) command += " " + Quote(a);
    const auto out = folder.path() / ".stdout";
    const auto err = folder.path() / ".stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    Outcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = Slurp(out);
    o.err = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return o;
}

}  // namespace latentra::test
