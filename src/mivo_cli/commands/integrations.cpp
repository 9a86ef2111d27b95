// The frame of the integrations group (parsers, dispatch) and the list sub-command.
#include "mivo_cli/commands/integrations.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "mivo_cli/commands/integration_entry.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/keyed_hash.hpp"
#include "mivo_cli/prompts.hpp"
#include "mivo_cli/terminal_browser.hpp"
#include "mivo_cli/url.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

// Both clients are bound to the configured API URL at construction, and nothing in this group
// rebinds them.
IntegrationsCommands::IntegrationsCommands(CLIConfig& config)
    : BaseCommands(config),
      integrations_api_client(config.get_api_url()),
      users_api_client(config.get_api_url()) {}

argparse::ArgumentParser& IntegrationsCommands::add_subparser(argparse::SubParsers& subparsers) {
    auto& group = subparsers.add_parser("integrations", "Integration management", INTEGRATIONS_MAIN_EPILOG,
                                        argparse::Formatter::Raw);
    auto& commands = group.add_subparsers("integrations_command", "", false);
    group.set_error_handler(integrations_error_handler);
    // With this default, a bare `mivo integrations` runs list.
    group.set_defaults("integrations_command", "list");

    // These argument definitions are copied into several sub-parsers. account is required for
    // remove and select, while identifier is optional for show; both share the account metavar and
    // help text.
    const argparse::Argument connector{
        .name = "connector", .help = std::string(HELP_CONNECTOR), .metavar = METAVAR_CONNECTOR};
    const argparse::Argument account{
        .name = "account", .help = std::string(HELP_IDENTIFIER), .metavar = METAVAR_ACCOUNT};
    const argparse::Argument identifier{.name = "identifier",
                                        .help = std::string(HELP_IDENTIFIER),
                                        .metavar = METAVAR_ACCOUNT,
                                        .nargs = argparse::Nargs::Optional};

    commands.add_parser("list", "List all integrations (default)");
    auto& add = commands.add_parser("add", "Add a new integration", INTEGRATIONS_ADD_EPILOG);
    add.add_argument(connector);
    auto& remove = commands.add_parser("remove", "Remove an integration", INTEGRATIONS_REMOVE_EPILOG);
    remove.add_argument(connector);
    remove.add_argument(account);
    auto& show = commands.add_parser("show", "Show integration details", INTEGRATIONS_SHOW_EPILOG);
    show.add_argument(connector);
    show.add_argument(identifier);
    auto& select = commands.add_parser("select", "Set an integration as selected");
    select.add_argument(connector);
    select.add_argument(account);

    // The static pointer lets the static error handler print this group's help; it is null until
    // this line runs.
    parser = &group;
    return group;
}

void IntegrationsCommands::integrations_error_handler(const std::string& message) {
    report_group_error(parser, message);
}

int IntegrationsCommands::handle(const argparse::Namespace& args) {
    // The session is checked once before dispatch, so a missing session ends here with
    // EXIT_AUTH_ERROR before any flow's own check.
    if (!_is_authenticated()) return fail("Not authenticated", EXIT_AUTH_ERROR);
    // The fallback to list matches the parser default in case the namespace holds no command.
    const std::string command = args.get("integrations_command").value_or("list");
    // list takes no connector, so the empty fallback is never used for it.
    const std::string connector = args.get("connector").value_or("");
    if (command == "list") return list_integrations();
    if (command == "add") return add_integration(connector);
    if (command == "remove") return remove_integration(connector, args.get("account").value_or(""));
    // The identifier is passed on as given, nullopt when omitted.
    if (command == "show") return show_integration(connector, args.get("identifier"));
    if (command == "select") return select_integration(connector, args.get("account").value_or(""));
    return fail("Unknown integrations command: " + command, EXIT_INVALID_SUBCOMMAND);
}

int IntegrationsCommands::list_integrations() {
    return _signed_in("Failed to list integrations: ", [&](const api::Credentials& credentials) {
        print_info("Loading connectors...");
        // A failure in either request reaches the guard of _signed_in: a CLIError ends with
        // EXIT_REQUEST_ERROR, any other exception with the lead-in text and a general error.
        const api::MivoUser user_info = users_api_client.get_user_info(credentials);
        const std::vector<std::string> connectors =
            integrations_api_client.get_connectors(credentials.client_key);
        // With no connectors there is no table at all, only a warning and a successful exit.
        if (connectors.empty()) {
            print_warning("No connectors available.");
            return succeed();
        }

        // Only a text can name a connector of the list; other values count towards no row.
        // Keyed: the names come from the reply, and a fixed hash lets all of them collide.
        std::unordered_map<std::string, long long, KeyedHash> connector_counts;
        for (const Json& integration : user_info.integrations) {
            const Json* name = find_entry_member(integration, "connector");
            // Only entries whose connector member is a text that counts_as_true accepts are
            // counted.
            if (name != nullptr && name->is_string() && counts_as_true(*name)) {
                // Entries naming a connector that is absent from the service's list are counted
                // but never appear in the table.
                ++connector_counts[name->get_ref<const std::string&>()];
            }
        }
        std::vector<std::vector<Json>> table_data;
        // Rows follow the order of the service's connector list. For example, connectors [a, b]
        // and entries naming a, a give the rows (a, 2) and (b, 0).
        for (const std::string& name : connectors) {
            const auto count = connector_counts.find(name);
            table_data.push_back({name, count != connector_counts.end() ? count->second : 0});
        }

        print_header("Integrations List");
        print_info("User: " + config.get_username());
        print_info("API URL: " + redact_url(config.get_api_url()));
        print_table({std::string(CONNECTOR_FIELD), std::string(INTEGRATIONS_COUNT_FIELD)},
                    std::move(table_data));
        return succeed();
    });
}

// The returned list names the classes, constants and helpers this module exposes to command
// discovery.
std::vector<ModuleMember> integrations_module_members() {
    return {
        class_member<IntegrationsCommands>("IntegrationsCommands"),
        class_member<BaseCommands>("BaseCommands"),
        class_member<api::IntegrationsAPIClient>("IntegrationsAPIClient"),
        class_member<api::UsersAPIClient>("UsersAPIClient"),
        class_member<api::MivoUser>("MivoUser"),
        class_member<CLIError>("CLIError"),
        plain_member("CONNECTOR_FIELD"),
        plain_member("EXIT_AUTH_ERROR"),
        plain_member("EXIT_GENERAL_ERROR"),
        plain_member("EXIT_INVALID_SUBCOMMAND"),
        plain_member("EXIT_REQUEST_ERROR"),
        plain_member("EXIT_SUCCESS"),
        plain_member("HELP_CONNECTOR"),
        plain_member("HELP_IDENTIFIER"),
        plain_member("INTEGRATIONS_ADD_EPILOG"),
        plain_member("INTEGRATIONS_COUNT_FIELD"),
        plain_member("INTEGRATIONS_MAIN_EPILOG"),
        plain_member("INTEGRATIONS_REMOVE_EPILOG"),
        plain_member("INTEGRATIONS_SHOW_EPILOG"),
        plain_member("METAVAR_ACCOUNT"),
        plain_member("METAVAR_CONNECTOR"),
        plain_member("USER_IDENTIFIER_FIELD"),
        plain_member("confirm_action"),
        plain_member("fail"),
        plain_member("launch_browser"),
        plain_member("parse_json"),
        plain_member("print_error"),
        plain_member("print_header"),
        plain_member("print_info"),
        plain_member("print_success"),
        plain_member("print_table"),
        plain_member("print_warning"),
        plain_member("succeed"),
        plain_member("title_case"),
    };
}

}  // namespace mivo_cli::commands
