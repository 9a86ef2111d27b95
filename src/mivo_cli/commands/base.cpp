/*
 * Holds the shared helpers of command groups: a session check that tells the user how to log in,
 * and a group error handler that prints help and ends the run by throwing ExitRequest.
 */
#include "mivo_cli/commands/base.hpp"

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

bool BaseCommands::_is_authenticated() const {
    if (!config.is_authenticated()) {
        print_error("Not authenticated.");
        print_info(AUTH_LOGIN_HELP);
        return false;
    }
    return true;
}

void BaseCommands::report_group_error(const argparse::ArgumentParser* group_parser,
                                      const std::string& message) {
    if (group_parser != nullptr) group_parser->print_help();
    // The message quotes words of the command line.
    fail(escape_non_json(message), EXIT_INVALID_SUBCOMMAND);
    // fail only reports the error; this throw is what makes the handler not return.
    throw ExitRequest{EXIT_INVALID_SUBCOMMAND};
}

}  // namespace mivo_cli::commands
