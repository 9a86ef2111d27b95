// The registry through which the entry finds the command groups: each command module's visible names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mivo_cli/argparse.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/config.hpp"

namespace mivo_cli::commands {

// One name that a command module makes visible, with what discovery needs to know of it.
struct ModuleMember {
    std::string name;
    bool is_class = false;
    bool derives_from_base_commands = false;
    // Set for classes that derive from BaseCommands.
    std::function<argparse::ArgumentParser&(argparse::SubParsers&)> add_subparser;
    std::function<std::unique_ptr<BaseCommands>(CLIConfig&)> create;
};

template <typename T>
ModuleMember class_member(std::string name) {
    ModuleMember member{std::move(name), true, std::is_base_of_v<BaseCommands, T>, {}, {}};
    if constexpr (std::is_base_of_v<BaseCommands, T> && !std::is_abstract_v<T>) {
        member.add_subparser = [](argparse::SubParsers& subparsers) -> argparse::ArgumentParser& {
            return T::add_subparser(subparsers);
        };
        member.create = [](CLIConfig& config) -> std::unique_ptr<BaseCommands> {
            return std::make_unique<T>(config);
        };
    }
    return member;
}

// A function or constant that a module makes visible.
inline ModuleMember plain_member(std::string name) {
    return ModuleMember{std::move(name), false, false, {}, {}};
}

// A module that cannot be loaded throws this from its loader, with the reason.
class ModuleImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using ModuleLoader = std::function<std::vector<ModuleMember>()>;
// Module name ("mivo_cli.commands.auth") -> its loader.
using CommandRegistry = std::map<std::string, ModuleLoader>;

// The command modules built into this program.
const CommandRegistry& builtin_registry();

}  // namespace mivo_cli::commands
