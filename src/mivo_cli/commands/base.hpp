// The contract of a command group.
#pragma once

#include <string>
#include <string_view>

#include "mivo_cli/api/credentials.hpp"
#include "mivo_cli/argparse.hpp"
#include "mivo_cli/config.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

class BaseCommands {
  public:
    explicit BaseCommands(CLIConfig& config) : config(config) {}
    virtual ~BaseCommands() = default;
    BaseCommands(const BaseCommands&) = delete;
    BaseCommands& operator=(const BaseCommands&) = delete;

    // Runs the parsed command and returns the exit code.
    virtual int handle(const argparse::Namespace& args) = 0;

  protected:
    // Prints the two not-authenticated lines and answers false when no session is stored.
    bool _is_authenticated() const;

    // The group error handler every command class installs on its group parser: the group's help on
    // standard output, the message as an error line, and the run ends with EXIT_INVALID_SUBCOMMAND.
    [[noreturn]] static void report_group_error(const argparse::ArgumentParser* group_parser,
                                                const std::string& message);

    // The guard of a flow: a CLIError ends it with its own text and EXIT_REQUEST_ERROR, any other failure
    // with `lead_in` before its text and EXIT_GENERAL_ERROR. An interrupt passes.
    template <typename Body>
    static int _guarded(std::string_view lead_in, Body&& body) {
        try {
            return body();
        } catch (const CLIError& e) {
            return fail(e.message(), EXIT_REQUEST_ERROR);
        } catch (const std::exception& e) {
            return fail(std::string(lead_in).append(error_message(e)));
        }
    }

    // The frame of a flow that needs a session: inside its guard, the session check, then `body` with the
    // stored credentials.
    template <typename Body>
    int _signed_in(std::string_view lead_in, Body&& body) {
        return _guarded(lead_in, [&] {
            if (!_is_authenticated()) return fail("Not authenticated", EXIT_AUTH_ERROR);
            return body(api::Credentials{config.get_client_key(), config.get_token()});
        });
    }

    CLIConfig& config;
};

}  // namespace mivo_cli::commands
