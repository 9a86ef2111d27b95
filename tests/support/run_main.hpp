// Runs mivo in-process through mivo_cli::main and captures what it prints, for command tests that
// need no separate process.
#pragma once

#include <string>
#include <vector>

#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/main.hpp"
#include "mivo_cli/utils.hpp"
#include "support/capture.hpp"
#include "support/cli.hpp"

namespace mivo_test {

inline CliResult run_main(
    const std::vector<std::string>& args,
    const mivo_cli::commands::CommandRegistry& registry = mivo_cli::commands::builtin_registry()) {
    CaptureOutput capture;
    int code;
    try {
        code = mivo_cli::main(args, registry);
    } catch (const mivo_cli::ExitRequest& request) {
        code = request.code;
    }
    return {.exit_code = code, .out = capture.out(), .err = capture.err()};
}

}  // namespace mivo_test
