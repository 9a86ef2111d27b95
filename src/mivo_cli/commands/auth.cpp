/*
 * Runs the `auth` command group: it builds the parsers for login, logout and status, sends a
 * parsed command to one of them, and runs each flow against the shared CLIConfig. Login points its
 * API client at the URL it was given and prompts for any credential that is missing or empty. It
 * checks that each value is UTF-8, authenticates, and only then writes the returned token into the
 * stored session. Logout and status first require a stored session. Each flow catches the
 * std::exception and CLIError failures it raises and turns them into an exit code through fail.
 */
#include "mivo_cli/commands/auth.hpp"

#include "mivo_cli/display.hpp"
#include "mivo_cli/masking.hpp"
#include "mivo_cli/prompts.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/url.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

namespace {

// The login request and the session file carry the values as JSON text, which holds UTF-8 only. The value
// itself is never shown: it may be the secret.
void require_utf8(const std::string& value, std::string_view what) {
    if (!is_valid_utf8(value)) throw CLIError(std::string(what) + " is not UTF-8 text");
}

}  // namespace

// The client starts bound to the configured API URL; login replaces it with a client for the URL
// passed on the command line.
AuthCommands::AuthCommands(CLIConfig& config) : BaseCommands(config), api_client(config.get_api_url()) {}

argparse::ArgumentParser& AuthCommands::add_subparser(argparse::SubParsers& subparsers) {
    auto& group =
        subparsers.add_parser("auth", "Authentication commands", AUTH_MAIN_EPILOG, argparse::Formatter::Raw);
    auto& commands = group.add_subparsers("auth_command", "", false);
    // A parse error inside the group goes to the static handler, which prints this group's help
    // and ends the run with EXIT_INVALID_SUBCOMMAND.
    group.set_error_handler(auth_error_handler);

    auto& login = commands.add_parser("login", "Login with client API key and user credentials",
                                      AUTH_LOGIN_EPILOG, argparse::Formatter::Raw);
    login.add_argument({.name = "--api-url",
                        .dest = "api_url",
                        .help = "MIVO API base URL",
                        .default_value = std::string(DEFAULT_API_URL)});
    // All three positionals are optional so that login can prompt for whatever is left out, e.g.
    // `mivo auth login KEY` then asks only for the username and secret.
    login.add_argument({.name = "client_api_key",
                        .help = std::string("Client API key (") + settings::CLIENT_KEY_PREFIX + "...)",
                        .nargs = argparse::Nargs::Optional});
    login.add_argument({.name = "username", .help = "User identifier", .nargs = argparse::Nargs::Optional});
    login.add_argument({.name = "user_secret", .help = "User secret", .nargs = argparse::Nargs::Optional});

    commands.add_parser("logout", "Logout and clear session");
    commands.add_parser("status", "Show authentication status");

    // The static pointer lets the static error handler, which has no instance, print this group's
    // help. Until this runs it is null, and report_group_error then skips the help.
    parser = &group;
    return group;
}

void AuthCommands::auth_error_handler(const std::string& message) { report_group_error(parser, message); }

int AuthCommands::handle(const argparse::Namespace& args) {
    const auto command = args.get("auth_command");
    if (command == "login") {
        // When the namespace holds no api_url, the default URL is used, the same one the parser
        // declares as the option's default.
        return login(args.get("client_api_key"), args.get("username"), args.get("user_secret"),
                     args.get("api_url").value_or(std::string(DEFAULT_API_URL)));
    }
    if (command == "logout") return logout();
    if (command == "status") return status();
    // With no sub-command given, the usage text goes to standard output and the run fails with
    // EXIT_INVALID_SUBCOMMAND.
    write_out(std::string(AUTH_USAGE).append("\n"));
    return EXIT_INVALID_SUBCOMMAND;
}

int AuthCommands::login(std::optional<std::string> client_api_key, std::optional<std::string> username,
                        std::optional<std::string> user_secret, const std::string& api_url) {
    try {
        // The login goes to the URL it is given, never to the stored session's.
        require_utf8(api_url, "API URL");
        // Rebinding before any prompt means the authentication below always uses this URL,
        // whatever the stored session names.
        api_client = api::AuthAPIClient(api_url);
        // An empty argument counts as missing, so `mivo auth login "" bob` still prompts for the
        // key.
        if (!client_api_key || client_api_key->empty())
            client_api_key = prompt_for_input("Client API Key", std::nullopt, true);
        // Each value is checked right after it is obtained, so an invalid key is reported before
        // the user is asked for the username.
        require_utf8(*client_api_key, "Client API key");
        if (!username || username->empty()) username = prompt_for_input("Username (User Identifier)");
        require_utf8(*username, "User identifier");
        if (!user_secret || user_secret->empty())
            user_secret = prompt_for_input("User Secret", std::nullopt, true);
        require_utf8(*user_secret, "User secret");

        print_info("Authenticating...");
        // Any failure here ends in one of the handlers below before save_session runs, so a failed
        // login leaves the existing session as it was.
        const api::MivoToken token = api_client.authenticate_user(*client_api_key, *username, *user_secret);

        // The expiry is stored as ISO text, and the URL stored is the one used for this login.
        config.save_session({.client_api_key = *client_api_key,
                             .api_url = api_url,
                             .username = *username,
                             .token = token.token,
                             .token_type = token.token_type,
                             .expires_at = token.expires_at.to_iso(),
                             .user_id = token.user_id,
                             .is_revoked = token.is_revoked});
        // The username is escaped once and the result is used for all lines that show it.
        const std::string shown_username = escape_non_json(*username);
        terminal::note_done("Logged in as " + shown_username);

        print_success("Authentication successful!");
        print_info("Logged in as: " + shown_username);
        print_info("Token expires: " + token.expires_at.to_text());
        print_info("Session saved to: " + escape_non_json(config.config_path.native()));
        return succeed("Authentication successful!");
    } catch (const CLIError& e) {
        return fail("Authentication failed: " + e.message(), EXIT_AUTH_ERROR);
    } catch (const std::exception& e) {
        return fail(std::string("Login failed: ").append(error_message(e)), EXIT_GENERAL_ERROR);
    }
}

int AuthCommands::logout() {
    try {
        // _is_authenticated has already printed its two lines; fail then adds the error itself
        // with EXIT_AUTH_ERROR.
        if (!_is_authenticated()) return fail("Not authenticated", EXIT_AUTH_ERROR);
        config.clear_session();
        terminal::note_done("Logged out");
        return succeed("Successfully logged out");
    } catch (const std::exception& e) {
        return fail(std::string("Logout failed: ").append(error_message(e)), EXIT_GENERAL_ERROR);
    }
}

int AuthCommands::status() {
    try {
        if (!_is_authenticated()) return fail("Not authenticated", EXIT_AUTH_ERROR);
        // This relies on the check above. If get_session still holds nothing, value() throws
        // std::bad_optional_access, and the handler below reports it as a general failure.
        const CLISession& session = config.get_session().value();
        print_header("Authentication Status");
        print_info("Username: " + display_text(session.username));
        // Stored values first pass through display_text; the URL, client key and token are then
        // redacted or masked so they are not printed whole.
        print_info("API URL: " + redact_url(display_text(session.api_url)));
        print_info("Client API Key: " + mask_client_key(display_text(session.client_api_key)));
        print_info("Token: " + mask_token(display_text(session.token)));
        print_info("Token Type: " + display_text(session.token_type));
        print_info("Token Expires: " + display_text(session.expires_at));
        print_info("User ID: " + display_text(session.user_id));
        print_info("Config File: " + escape_non_json(config.config_path.native()));
        return succeed("Status check successful!");
    } catch (const std::exception& e) {
        return fail(std::string("Status check failed: ").append(error_message(e)), EXIT_GENERAL_ERROR);
    }
}

// The returned list names the constants, classes and helpers this module exposes to command
// discovery.
std::vector<ModuleMember> auth_module_members() {
    return {
        plain_member("AUTH_LOGIN_EPILOG"),
        plain_member("AUTH_MAIN_EPILOG"),
        plain_member("AUTH_USAGE"),
        class_member<api::AuthAPIClient>("AuthAPIClient"),
        class_member<AuthCommands>("AuthCommands"),
        class_member<BaseCommands>("BaseCommands"),
        class_member<CLIConfig>("CLIConfig"),
        class_member<CLIError>("CLIError"),
        plain_member("DEFAULT_API_URL"),
        plain_member("EXIT_AUTH_ERROR"),
        plain_member("EXIT_GENERAL_ERROR"),
        plain_member("EXIT_INVALID_SUBCOMMAND"),
        plain_member("fail"),
        plain_member("mask_client_key"),
        plain_member("mask_token"),
        plain_member("print_header"),
        plain_member("print_info"),
        plain_member("print_success"),
        plain_member("prompt_for_input"),
        plain_member("succeed"),
    };
}

}  // namespace mivo_cli::commands
