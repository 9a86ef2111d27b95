// The integrations command group: list, add (with the OAuth hand-off to the browser), remove, show and
// select the signed-in user's integrations. One class, defined over integrations.cpp (group, list) and
// integrations_add.cpp, integrations_remove.cpp (remove, select), integrations_show.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mivo_cli/api/integrations.hpp"
#include "mivo_cli/api/users.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/commands/registry.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli::commands {

class IntegrationsCommands : public BaseCommands {
  public:
    // Creates the API clients only when given a configuration.
    explicit IntegrationsCommands(CLIConfig* config = nullptr);

    static inline argparse::ArgumentParser* parser = nullptr;
    static argparse::ArgumentParser& add_subparser(argparse::SubParsers& subparsers);
    [[noreturn]] static void integrations_error_handler(const std::string& message);

    int handle(const argparse::Namespace& args) override;

    int list_integrations();
    int add_integration(const std::string& connector);
    int remove_integration(const std::string& connector, const std::string& account);
    int show_integration(const std::string& connector, const std::optional<std::string>& identifier = {});
    int select_integration(const std::string& connector, const std::string& account);

  private:
    int _show_connector_integrations(const std::string& client_key, const std::string& token,
                                     const std::string& connector);
    int _show_specific_integration(const std::string& client_key, const std::string& token,
                                   const std::string& connector, const std::string& identifier);
    // Lists all the user's integration entries; always EXIT_GENERAL_ERROR.
    int _show_available_integrations(const api::MivoUser& user_info);
    // The empty text, the JSON value the text holds, or the text itself when it is not JSON.
    static Json _parse_auth_string(const std::string& auth_string);
    static std::string _format_auth_scopes(const std::vector<std::string>& auth_scopes);

    std::unique_ptr<api::IntegrationsAPIClient> integrations_api_client;
    std::unique_ptr<api::UsersAPIClient> users_api_client;
};

// The names the module mivo_cli.commands.integrations makes visible.
std::vector<ModuleMember> integrations_module_members();

}  // namespace mivo_cli::commands
