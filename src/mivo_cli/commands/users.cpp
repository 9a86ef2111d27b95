/*
 * Builds the users command group and runs its one sub-command, create, against the users API.
 * add_subparser keeps the group parser in the static parser member, which the error handler and
 * handle's help fallback both read. handle requires a session before it looks at the sub-command,
 * and create_user takes the stored credentials from _signed_in.
 */
#include "mivo_cli/commands/users.hpp"

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

// The client uses the config's API URL: the stored session's api_url, or the default when no
// session is stored.
UsersCommands::UsersCommands(CLIConfig& config) : BaseCommands(config), api_client(config.get_api_url()) {}

argparse::ArgumentParser& UsersCommands::add_subparser(argparse::SubParsers& subparsers) {
    auto& group =
        subparsers.add_parser("users", "User management", USERS_MAIN_EPILOG, argparse::Formatter::Raw);
    // The chosen sub-command's name is stored under "users_command", the key that handle
    // dispatches on.
    auto& commands = group.add_subparsers("users_command", "", false);
    group.set_error_handler(users_error_handler);

    auto& create =
        commands.add_parser("create", "Create a new user", USERS_CREATE_EPILOG, argparse::Formatter::Raw);
    create.add_argument({.name = "username",
                         .help = "Identifier for the new user",
                         .metavar = settings::USERS_CREATE_METAVAR});

    // Stays null until this runs, which is why handle checks it before printing help.
    parser = &group;
    return group;
}

void UsersCommands::users_error_handler(const std::string& message) { report_group_error(parser, message); }

int UsersCommands::handle(const argparse::Namespace& args) {
    // Checked first, so without a session even a missing sub-command gives EXIT_AUTH_ERROR rather
    // than help.
    if (!_is_authenticated()) return fail("Not authenticated", EXIT_AUTH_ERROR);
    if (args.get("users_command") == "create") return create_user(args.get("username").value_or(""));
    // A missing or unknown sub-command prints the group help and returns EXIT_INVALID_SUBCOMMAND.
    if (parser != nullptr) parser->print_help();
    return EXIT_INVALID_SUBCOMMAND;
}

int UsersCommands::create_user(const std::string& username) {
    return _signed_in("Failed to create user: ", [&](const api::Credentials& credentials) {
        print_info("Creating user '" + escape_non_json(username) + "'...");
        // Only the client key from the credentials is sent with the new username.
        const api::CreatedMivoUser user = api_client.create_user(credentials.client_key, username);
        terminal::note_done("User '" + escape_non_json(username) + "' was created");

        print_success("User created successfully!");
        write_out("\n");
        print_header("User Details");
        print_info("Username: " + (user.identifier.empty() ? std::string("N/A") : user.identifier));
        write_out("\n");
        // Shown here and nowhere else: the secret is neither stored nor logged.
        print_warning("The full user secret is only shown once and cannot be recovered.");
        print_info("Full secret: " + (user.secret.empty() ? std::string("Not provided") : user.secret));
        return succeed();
    });
}

// class_member gives add_subparser and create only to non-abstract types derived from
// BaseCommands; every other entry carries just its name and flags.
std::vector<ModuleMember> users_module_members() {
    return {
        class_member<BaseCommands>("BaseCommands"),
        class_member<CLIConfig>("CLIConfig"),
        class_member<CLIError>("CLIError"),
        plain_member("EXIT_AUTH_ERROR"),
        plain_member("EXIT_GENERAL_ERROR"),
        plain_member("EXIT_INVALID_SUBCOMMAND"),
        plain_member("EXIT_REQUEST_ERROR"),
        plain_member("USERS_CREATE_EPILOG"),
        plain_member("USERS_MAIN_EPILOG"),
        class_member<api::UsersAPIClient>("UsersAPIClient"),
        class_member<UsersCommands>("UsersCommands"),
        plain_member("fail"),
        plain_member("print_header"),
        plain_member("print_info"),
        plain_member("print_success"),
        plain_member("print_warning"),
        plain_member("succeed"),
    };
}

}  // namespace mivo_cli::commands
