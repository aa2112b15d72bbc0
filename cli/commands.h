// The subcommands of latentra-cli. Each takes the arguments after its own name and returns the
// program's exit code: 0 done, 1 an error in a value or a file, 2 a usage error.
#pragma once

#include <QStringList>

namespace latentra::cli {

int RunExport(const QStringList& arguments);

}  // namespace latentra::cli
