// The integrations command group: list, add (with the OAuth hand-off to the browser), remove, show and
// select the signed-in user's integrations. One class, defined over integrations.cpp (group, list) and
// integrations_add.cpp, integrations_remove.cpp (remove, select), integrations_show.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/api/integrations.hpp"
#include "mivo_cli/api/users.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/commands/registry.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli::commands {

class IntegrationsCommands : public BaseCommands {
  public:
    explicit IntegrationsCommands(CLIConfig& config);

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
    // How remove and select report an entry that is not there, around the list of those that are.
    enum class MissingEntry { ListThenFail, ErrorThenList };

    int _show_connector_integrations(const api::Credentials& credentials, const std::string& connector);
    int _show_specific_integration(const api::Credentials& credentials, const std::string& connector,
                                   const std::string& identifier);
    // What remove and select do with the entry they name, given the stored credentials.
    using EntryAct = std::function<int(const api::Credentials& credentials, const Json& entry)>;
    // The frame of remove and select: `act` on the user's entry of that connector and account. When there
    // is none, the entries that exist are listed and the miss reported as `missing` says: after the list
    // with EXIT_REQUEST_ERROR, or before it with the list's EXIT_GENERAL_ERROR.
    int _on_entry(std::string_view lead_in, const std::string& connector, const std::string& account,
                  MissingEntry missing, const EntryAct& act);
    // Lists all the user's integration entries; always EXIT_GENERAL_ERROR.
    int _show_available_integrations(const api::MivoUser& user_info);
    // The empty text, the JSON value the text holds, or the text itself when it is not JSON.
    static Json _parse_auth_string(const std::string& auth_string);
    static std::string _format_auth_scopes(const std::vector<std::string>& auth_scopes);

    api::IntegrationsAPIClient integrations_api_client;
    api::UsersAPIClient users_api_client;
};

// The names the module mivo_cli.commands.integrations makes visible.
std::vector<ModuleMember> integrations_module_members();

}  // namespace mivo_cli::commands
