// The users command group: create.
#pragma once

#include <string>
#include <vector>

#include "mivo_cli/api/api.hpp"
#include "mivo_cli/argparse.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/commands/registry.hpp"

namespace mivo_cli::commands {

class UsersCommands : public BaseCommands {
  public:
    explicit UsersCommands(CLIConfig& config);

    static inline argparse::ArgumentParser* parser = nullptr;

    static argparse::ArgumentParser& add_subparser(argparse::SubParsers& subparsers);
    [[noreturn]] static void users_error_handler(const std::string& message);

    int handle(const argparse::Namespace& args) override;

    // Registers a new user under the stored client key and shows its secret, this once.
    int create_user(const std::string& username);

  private:
    api::UsersAPIClient api_client;
};

// The names the users command module makes visible, for command discovery.
std::vector<ModuleMember> users_module_members();

}  // namespace mivo_cli::commands
