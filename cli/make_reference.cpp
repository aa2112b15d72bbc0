// Writes latentra-cli's manual page or a shell completion script, at build time:
//     latentra-cli-reference man|bash|zsh FILE
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>

#include "cli/cli_reference.h"
#include "cli/cli_support.h"

// Builds one text from the same command table that latentra-cli dispatches on, so both list the
// same commands, and writes it to the named file. Exit status 2 means bad arguments, 1 a failed
// write.
int main(int argc, char** argv) {
    using namespace latentra::cli;
    if (argc != 3) {
        std::fputs("usage: latentra-cli-reference man|bash|zsh FILE\n", stderr);
        return 2;
    }
    QString text;
    if (std::strcmp(argv[1], "man") == 0) {
        text = ManPage(Commands());
    } else if (std::strcmp(argv[1], "bash") == 0) {
        text = BashCompletion(Commands());
    } else if (std::strcmp(argv[1], "zsh") == 0) {
        text = ZshCompletion(Commands());
    } else {
        std::fprintf(stderr, "latentra-cli-reference: unknown kind '%s'\n", argv[1]);
        return 2;
    }
    // Reached only with a known kind, so a mistyped one leaves an existing FILE untouched.
    QFile out(QFile::decodeName(argv[2]));
    const QByteArray bytes = text.toUtf8();
    // The count is of UTF-8 bytes, not characters; -1 or a short write fails the comparison.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "latentra-cli-reference: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
