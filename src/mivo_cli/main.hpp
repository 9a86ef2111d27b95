// The entry of the program: command discovery, the top-level parser and the guarded run.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/argparse.hpp"
#include "mivo_cli/commands/registry.hpp"

namespace mivo_cli {

// Command name -> its command class, in discovery order.
using CommandMapping = std::vector<std::pair<std::string, commands::ModuleMember>>;

// Loads the modules auth, integrations and users from the registry and takes each one's command class.
// A module that cannot be loaded ends the run (ExitRequest) after its error line.
CommandMapping discover_commands(const commands::CommandRegistry& registry = commands::builtin_registry());

std::pair<std::unique_ptr<argparse::ArgumentParser>, CommandMapping> create_parser(
    const commands::CommandRegistry& registry = commands::builtin_registry());

// The command-line arguments after the program name. None when the process was started without even
// its name (an empty argument list, which execve allows).
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

// Runs mivo with the command-line arguments (without the program name) and returns the exit code.
// Throws ExitRequest when the run ends early (help, usage error, group error, import failure).
int main(const std::vector<std::string>& args,
         const commands::CommandRegistry& registry = commands::builtin_registry());

// The exit code of a run that would end with `exit_code`: what is still buffered is written, and a
// standard output that failed at any time fails the run, since what the command printed is lost. An
// interrupt that came after the run last looked, and before anything that cannot be undone, still ends
// it as one.
int end_of_run(int exit_code);

}  // namespace mivo_cli
