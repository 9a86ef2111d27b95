// The auth command group: login, logout and status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/api/api.hpp"
#include "mivo_cli/argparse.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/commands/registry.hpp"
#include "mivo_cli/constants.hpp"

namespace mivo_cli::commands {

// What `mivo auth` prints without a sub-command, followed by one more line break.
inline constexpr std::string_view AUTH_USAGE =
    "\n"
    "usage: mivo auth [-h] {login,logout,status} ...\n"
    "\n"
    "positional arguments:\n"
    "    {login,logout,status}\n"
    "\n"
    "options:\n"
    "    -h, --help            show this help message and exit\n";

class AuthCommands : public BaseCommands {
  public:
    explicit AuthCommands(CLIConfig& config);

    static inline argparse::ArgumentParser* parser = nullptr;

    static argparse::ArgumentParser& add_subparser(argparse::SubParsers& subparsers);
    [[noreturn]] static void auth_error_handler(const std::string& message);

    int handle(const argparse::Namespace& args) override;

    // Signs in against api_url, asking for each value that is missing or empty, and stores the session.
    int login(std::optional<std::string> client_api_key = std::nullopt,
              std::optional<std::string> username = std::nullopt,
              std::optional<std::string> user_secret = std::nullopt,
              const std::string& api_url = std::string(DEFAULT_API_URL));
    int logout();
    int status();

  private:
    api::AuthAPIClient api_client;
};

// The names the auth command module makes visible, for command discovery.
std::vector<ModuleMember> auth_module_members();

}  // namespace mivo_cli::commands
