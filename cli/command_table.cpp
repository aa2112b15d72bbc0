// The list of latentra-cli's commands: a new command adds its line here.
#include "cli/cli_support.h"
#include "cli/commands.h"

namespace latentra::cli {

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        ExportCommand(),
        DecoderCommand(),
        RevealCommand(),
        AssessCommand(),
        ChartCommand(),
        ChartDecoderCommand(),
    };
    return commands;
}

}  // namespace latentra::cli
