// The argument parser on any command line, with a parser tree of the same shape as mivo's.
//
// Input: words separated by NUL or line-feed bytes. The first word is the COLUMNS setting that help is
// laid out for (empty: unset); the rest is the command line.
#include "mivo_cli/argparse.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "mivo_cli/commands/base.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/utils.hpp"
#include "support/stdio_capture.hpp"

namespace {

using mivo_cli::argparse::ArgumentParser;
using mivo_cli::argparse::Formatter;
using mivo_cli::argparse::Namespace;
using mivo_cli::argparse::Nargs;
using mivo_fuzz::expect;

// The group error handler of the command classes.
struct GroupErrors : mivo_cli::commands::BaseCommands {
    using BaseCommands::report_group_error;
};

void install_group_handler(ArgumentParser& group) {
    group.set_error_handler(
        [&group](const std::string& message) { GroupErrors::report_group_error(&group, message); });
}

std::unique_ptr<ArgumentParser> mivo_like_parser() {
    using namespace mivo_cli;
    auto top = std::make_unique<ArgumentParser>("mivo", "MIVO CLI - Command line interface for MIVO API",
                                                MAIN_EPILOG, Formatter::Raw);
    auto& commands = top->add_subparsers("command", "Available commands", false);

    auto& auth = commands.add_parser("auth", "Authentication commands", AUTH_MAIN_EPILOG, Formatter::Raw);
    install_group_handler(auth);
    auto& auth_commands = auth.add_subparsers("auth_command", "Authentication commands", false);
    auto& login = auth_commands.add_parser("login", "Login with client API key and user credentials",
                                           AUTH_LOGIN_EPILOG, Formatter::Raw);
    login.add_argument(
        {.name = "--api-url", .help = "MIVO API base URL", .default_value = std::string(DEFAULT_API_URL)});
    login.add_argument({.name = "client_api_key", .help = "Client API key", .nargs = Nargs::Optional});
    login.add_argument({.name = "username", .help = "User identifier", .nargs = Nargs::Optional});
    login.add_argument({.name = "user_secret", .help = "User secret", .nargs = Nargs::Optional});
    auth_commands.add_parser("logout", "Logout and clear session");
    auth_commands.add_parser("status", "Show authentication status");

    auto& integrations =
        commands.add_parser("integrations", "Manage integrations", INTEGRATIONS_MAIN_EPILOG, Formatter::Raw);
    install_group_handler(integrations);
    auto& integration_commands =
        integrations.add_subparsers("integrations_command", "Integration commands", false);
    integrations.set_defaults("integrations_command", "list");
    const auto connector = [](ArgumentParser& parser) {
        parser.add_argument(
            {.name = "connector", .help = std::string(HELP_CONNECTOR), .metavar = METAVAR_CONNECTOR});
    };
    const auto account = [](ArgumentParser& parser, Nargs nargs, const std::string& name) {
        parser.add_argument(
            {.name = name, .help = std::string(HELP_IDENTIFIER), .metavar = METAVAR_ACCOUNT, .nargs = nargs});
    };
    integration_commands.add_parser("list", "List all integrations (default)");
    connector(integration_commands.add_parser("add", "Add a new integration", INTEGRATIONS_ADD_EPILOG));
    auto& remove =
        integration_commands.add_parser("remove", "Remove an integration", INTEGRATIONS_REMOVE_EPILOG);
    connector(remove);
    account(remove, Nargs::One, "account");
    auto& show =
        integration_commands.add_parser("show", "Show integration details", INTEGRATIONS_SHOW_EPILOG);
    connector(show);
    account(show, Nargs::Optional, "identifier");
    auto& select = integration_commands.add_parser("select", "Set an integration as selected");
    connector(select);
    account(select, Nargs::One, "account");

    auto& users = commands.add_parser("users", "User management commands", USERS_MAIN_EPILOG, Formatter::Raw);
    install_group_handler(users);
    auto& user_commands = users.add_subparsers("users_command", "User commands", false);
    auto& create =
        user_commands.add_parser("create", "Create a new user", USERS_CREATE_EPILOG, Formatter::Raw);
    create.add_argument({.name = "username",
                         .help = "Identifier for the new user",
                         .metavar = settings::USERS_CREATE_METAVAR});
    return top;
}

// Each separator ends a word; text after the last one is a word too.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '\0' || c == '\n') {
            words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool is_one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> choices) {
    return value && std::find(choices.begin(), choices.end(), *value) != choices.end();
}

// Only destinations of the chosen path are set, and the sub-command places hold names they offer.
void check_parsed(const Namespace& parsed) {
    const auto command = parsed.get("command");
    expect(!parsed.contains("command") || is_one_of(command, {"auth", "integrations", "users"}),
           "the command is one that is offered");
    const auto only_under = [&](const char* group, std::initializer_list<const char*> dests) {
        if (command == group) return;
        for (const char* dest : dests) expect(!parsed.contains(dest), "no value of a group not chosen");
    };
    only_under("auth", {"auth_command", "api_url", "client_api_key", "user_secret"});
    only_under("integrations", {"integrations_command", "connector", "account", "identifier"});
    only_under("users", {"users_command"});
    if (command != "auth" && command != "users") expect(!parsed.contains("username"), "no username here");
    if (command == "integrations") {
        expect(is_one_of(parsed.get("integrations_command"), {"list", "add", "remove", "show", "select"}),
               "integrations always has a sub-command");
    }
    if (command == "users" && parsed.contains("users_command")) {
        expect(parsed.get("users_command") == "create" && parsed.get("username").has_value(),
               "users create has its username");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> input = split_words(mivo_fuzz::as_text(data, size));
    if (input.empty() || input.front().empty()) {
        unsetenv("COLUMNS");
    } else {
        setenv("COLUMNS", input.front().c_str(), 1);
    }
    // A vector of its own, exactly as large as the command line, so a read past its end is caught.
    const std::vector<std::string> words(input.begin() + (input.empty() ? 0 : 1), input.end());

    const auto parser = mivo_like_parser();
    mivo_test::StdioCapture output;
    try {
        check_parsed(parser->parse_args(words));
    } catch (const mivo_cli::ExitRequest& request) {
        const bool help_asked = std::any_of(words.begin(), words.end(),
                                            [](const std::string& w) { return w == "-h" || w == "--help"; });
        switch (request.code) {
            case 0:
                expect(help_asked && output.out().starts_with("usage: mivo"), "help only when asked");
                break;
            case 2:
                expect(output.err().starts_with("usage: mivo"), "a usage error shows the usage");
                break;
            case mivo_cli::EXIT_INVALID_SUBCOMMAND:
                expect(output.out().starts_with("usage: mivo") && !output.err().empty(),
                       "a group error shows the group's help and the error");
                break;
            default:
                expect(false, "the parser ends a run with 0, 2 or 3 only");
        }
    }
    return 0;
}
