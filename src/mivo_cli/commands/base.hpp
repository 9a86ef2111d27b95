// The contract of a command group.
#pragma once

#include <string>

#include "mivo_cli/argparse.hpp"
#include "mivo_cli/config.hpp"

namespace mivo_cli::commands {

class BaseCommands {
  public:
    explicit BaseCommands(CLIConfig* config = nullptr) : config(config) {}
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

    CLIConfig* config;
};

}  // namespace mivo_cli::commands
