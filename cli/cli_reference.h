// latentra-cli's manual page and shell completions, made at build time from the same command
// tables as its help, so that they cannot drift apart.
#pragma once

#include <QString>
#include <vector>

#include "cli/cli_support.h"

namespace latentra::cli {

// The manual page (roff, man macros) of latentra-cli: every command with its options.
QString ManPage(const std::vector<Command>& commands);

// The bash completion script: defines _latentra_cli and binds it to latentra-cli.
QString BashCompletion(const std::vector<Command>& commands);

// The zsh completion function file (_latentra-cli, for a folder on $fpath).
QString ZshCompletion(const std::vector<Command>& commands);

}  // namespace latentra::cli
