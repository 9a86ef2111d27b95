/*
 * Tests the CLI's entry point: discovering command classes from a registry of module loaders,
 * handing parsed arguments to the chosen class, and how each way a run ends maps to an exit code,
 * the text on each stream, and whether the session directory was created. FakeCommands supplies an
 * "auth" group whose sub-commands succeed, throw, raise SIGINT, need a session or take an
 * argument. full_registry places it beside modules that yield no command class. Each run goes
 * through mivo_test::run_main, which captures both streams, and MainTest gives each test its own
 * temporary home.
 */
#include "mivo_cli/main.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "mivo_cli/utils.hpp"
#include "support/capture.hpp"
#include "support/run_main.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli {
namespace {

using commands::BaseCommands;
using commands::class_member;
using commands::CommandRegistry;
using commands::ModuleMember;
using commands::plain_member;

// A complete command class: a group "auth" with sub-commands that end in different ways.
class FakeCommands : public BaseCommands {
  public:
    using BaseCommands::BaseCommands;

    // Set by add_subparser to the group it builds, so the group's error handler, whose lambda
    // captures nothing, can pass that group to report_group_error; it holds the group from the
    // latest add_subparser call.
    static inline argparse::ArgumentParser* parser = nullptr;

    // Sub-commands are stored under "fake_command"; EndsOfTheRun shows that a bare "auth" still
    // reaches handle, which then returns 9.
    static argparse::ArgumentParser& add_subparser(argparse::SubParsers& subparsers) {
        auto& group = subparsers.add_parser("auth", "Fake commands", "", argparse::Formatter::Raw);
        auto& sub = group.add_subparsers("fake_command", "", false);
        // A bad sub-command goes to report_group_error, which, per
        // GroupErrorPrintsGroupHelpThenOneErrorLine, prints the group's usage on standard output
        // and one error line on standard error, and ends with EXIT_INVALID_SUBCOMMAND.
        group.set_error_handler([](const std::string& message) { report_group_error(parser, message); });
        sub.add_parser("ok", "Succeeds");
        sub.add_parser("boom", "Throws a general error");
        sub.add_parser("interrupt", "Is interrupted");
        sub.add_parser("signal", "Gets SIGINT while nothing waits");
        sub.add_parser("whoami", "Needs a session");
        auto& needs = sub.add_parser("needs", "Takes one argument");
        // "thing" is a required positional, so "auth needs" alone fails parsing with exit code 2
        // and never reaches handle.
        needs.add_argument({.name = "thing", .help = "A thing"});
        parser = &group;
        return group;
    }

    // An absent "fake_command" becomes "" and falls through to 9. "ok" echoes the top-level
    // "command" value, and its expected output "done auth" shows that value is the group's name.
    int handle(const argparse::Namespace& args) override {
        const auto command = args.get("fake_command").value_or("");
        if (command == "ok") return succeed("done " + args.get("command").value_or("?"));
        if (command == "boom") throw std::runtime_error("boom");
        if (command == "interrupt") throw Interrupted{};
        // SIGINT is raised while no question waits; per the test below, the run ends at the next
        // write, so neither "working" nor "finished" reaches standard output.
        if (command == "signal") {
            print_info("working");
            std::raise(SIGINT);
            return succeed("finished");
        }
        // _is_authenticated prints its own "Not authenticated." line and fail adds a second,
        // giving the two error lines that NotAuthenticatedGivesThreeLines expects.
        if (command == "whoami") return _is_authenticated() ? 0 : fail("Not authenticated", EXIT_AUTH_ERROR);
        return 9;
    }
};

// A valid command class listed under the name that sorts last, so discovery, which goes by name
// order, passes it over for BetaCommands.
class OtherCommands : public FakeCommands {
  public:
    using FakeCommands::FakeCommands;
};

// Only AuthCommands qualifies: plain members are skipped, and BaseCommands itself is rejected, as
// the name-order test shows when "BaseCommands" sorts before "BetaCommands" and still loses.
std::vector<ModuleMember> auth_module() {
    return {plain_member("print_error"), class_member<FakeCommands>("AuthCommands"),
            class_member<BaseCommands>("BaseCommands"), plain_member("AAACommands")};
}

// The integrations loader yields only a plain member and users yields nothing, so discovery over
// this registry gives just "auth". The users loader counts its calls through users_loaded when one
// is passed.
CommandRegistry full_registry(int* users_loaded = nullptr) {
    return {
        {"mivo_cli.commands.auth", auth_module},
        {"mivo_cli.commands.integrations", [] { return std::vector<ModuleMember>{plain_member("helper")}; }},
        {"mivo_cli.commands.users",
         [users_loaded] {
             if (users_loaded != nullptr) ++*users_loaded;
             return std::vector<ModuleMember>{};
         }},
    };
}

mivo_test::CliResult run(const std::vector<std::string>& args, const CommandRegistry& registry) {
    return mivo_test::run_main(args, registry);
}

// Every test gets a fresh temporary home, so session_dir, the ".mivo" directory inside it, starts
// absent and reveals whether a run got far enough to create a session.
class MainTest : public ::testing::Test {
  protected:
    mivo_test::TempHome home;
    std::filesystem::path session_dir() const { return home.path() / ".mivo"; }
};

// With no argument, discover_commands uses the program's own registry, which maps three modules in
// the order auth, integrations, users.
TEST(CommandModules, DiscoveryFindsTheThreeCommandClassesInOrder) {
    const CommandMapping mapping = discover_commands();
    ASSERT_EQ(mapping.size(), 3u);
    EXPECT_EQ(mapping[0].first, "auth");
    EXPECT_EQ(mapping[0].second.name, "AuthCommands");
    EXPECT_EQ(mapping[1].first, "integrations");
    EXPECT_EQ(mapping[1].second.name, "IntegrationsCommands");
    EXPECT_EQ(mapping[2].first, "users");
    EXPECT_EQ(mapping[2].second.name, "UsersCommands");
}

// Modules load in order, so with integrations removed discovery fails there: the users loader
// never runs, users_loaded stays 0, and no session directory appears.
TEST_F(MainTest, MissingModuleStopsDiscoveryAtOnce) {
    int users_loaded = 0;
    auto registry = full_registry(&users_loaded);
    registry.erase("mivo_cli.commands.integrations");
    const mivo_test::CliResult result = run({"auth", "ok"}, registry);
    EXPECT_EQ(result.exit_code, EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.err,
              "\x1b[91m\u2717 Failed to import command module 'integrations': No module named "
              "'mivo_cli.commands.integrations'\x1b[0m\n");
    EXPECT_EQ(users_loaded, 0);
    EXPECT_FALSE(std::filesystem::exists(session_dir()));
}

// A ModuleImportError is reported as an import failure carrying its own message, not as an
// unexpected error. Because this happens even for -h, discovery must run before help is printed.
TEST_F(MainTest, ModuleThatFailsToLoadGivesItsReason) {
    auto registry = full_registry();
    registry["mivo_cli.commands.auth"] = []() -> std::vector<ModuleMember> {
        throw commands::ModuleImportError("cannot import name 'AuthAPIClient'");
    };
    const mivo_test::CliResult result = run({"-h"}, registry);
    EXPECT_EQ(result.exit_code, EXIT_GENERAL_ERROR);
    EXPECT_NE(result.err.find("Failed to import command module 'auth': cannot import name 'AuthAPIClient'"),
              std::string::npos);
    EXPECT_EQ(result.err.find("Unexpected error"), std::string::npos);
}

TEST_F(MainTest, DiscoveryTakesTheFirstPassingMemberInNameOrder) {
    auto registry = full_registry();
    registry["mivo_cli.commands.auth"] = [] {
        return std::vector<ModuleMember>{
            class_member<OtherCommands>("ZetaCommands"), class_member<FakeCommands>("BetaCommands"),
            class_member<BaseCommands>("BaseCommands"), plain_member("AlphaCommands"),
            class_member<std::runtime_error>("AardvarkCommands")};
    };
    const CommandMapping mapping = discover_commands(registry);
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_EQ(mapping[0].first, "auth");
    EXPECT_EQ(mapping[0].second.name, "BetaCommands");
}

// integrations contributes no command, so it is not a valid choice and the parser exits with 2.
TEST_F(MainTest, ModuleWithoutCommandClassAddsNoCommand) {
    const CommandMapping mapping = discover_commands(full_registry());
    ASSERT_EQ(mapping.size(), 1u);
    const mivo_test::CliResult result = run({"integrations"}, full_registry());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("mivo: error: argument command: invalid choice: 'integrations'"),
              std::string::npos);
}

// Only runs that reach handle create the session directory; help, bare usage and every parse error
// leave it absent.
TEST_F(MainTest, EndsOfTheRun) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_contains;
        std::string err_contains;
        bool session_dir_created;
    };
    const std::vector<Case> cases = {
        {{}, EXIT_INVALID_SUBCOMMAND, "usage: mivo [-h] {auth} ...", "", false},
        {{"-h"}, 0, "MIVO CLI - Command line interface for MIVO API", "", false},
        {{"auth", "--help"}, 0, "usage: mivo auth [-h]", "", false},
        {{"frobnicate"}, 2, "", "mivo: error: argument command: invalid choice: 'frobnicate'", false},
        {{"auth", "frobnicate"},
         EXIT_INVALID_SUBCOMMAND,
         "usage: mivo auth [-h]",
         "invalid choice: 'frobnicate'",
         false},
        {{"auth", "needs"},
         2,
         "",
         "mivo auth needs: error: the following arguments are required: thing",
         false},
        {{"auth", "ok", "surplus"}, 2, "", "mivo: error: unrecognized arguments: surplus", false},
        {{"auth", "ok"}, 0, "done auth", "", true},
        {{"auth", "boom"}, 1, "", "\x1b[91m\u2717 Unexpected error: boom\x1b[0m\n", true},
        {{"auth", "interrupt"}, 1, "", "\x1b[91m\u2717 Operation cancelled by user\x1b[0m\n", true},
        {{"auth"}, 9, "", "", true},
    };
    for (const auto& c : cases) {
        // Cleared before each case so the last column reflects only that run.
        std::filesystem::remove_all(session_dir());
        const mivo_test::CliResult result = run(c.args, full_registry());
        // Labels a failing case with up to its first two words, or "(none)" for an empty argument
        // list.
        const std::string label =
            c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(result.exit_code, c.code) << label;
        // An empty expected string matches at position 0, so "" places no demand on that stream.
        EXPECT_NE(result.out.find(c.out_contains), std::string::npos) << label << "\n" << result.out;
        EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << label << "\n" << result.err;
        EXPECT_EQ(std::filesystem::exists(session_dir()), c.session_dir_created) << label;
    }
}

// A SIGINT while nothing waits ends the run at the next write: nothing more reaches standard output, not
// even what it held unwritten.
TEST_F(MainTest, AnInterruptWhileNothingWaitsEndsTheRunAtTheNextWrite) {
    const mivo_test::CliResult result = run({"auth", "signal"}, full_registry());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\x1b[91m\u2717 Operation cancelled by user\x1b[0m\n");
}

// The choices appear in the order add_parser registered them, both in the usage line and in the
// error line.
TEST_F(MainTest, GroupErrorPrintsGroupHelpThenOneErrorLine) {
    const mivo_test::CliResult result = run({"auth", "nope"}, full_registry());
    EXPECT_EQ(result.exit_code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(
        result.out.starts_with("usage: mivo auth [-h] {ok,boom,interrupt,signal,whoami,needs} ...\n"));
    EXPECT_EQ(result.err,
              "\x1b[91m\u2717 argument fake_command: invalid choice: 'nope' (choose from 'ok', 'boom', "
              "'interrupt', 'signal', 'whoami', 'needs')\x1b[0m\n");
}

// A config.json that is not valid JSON stops the run before the command prints anything, reported
// as an unexpected error with exit code EXIT_GENERAL_ERROR.
TEST_F(MainTest, BadSessionFileStopsEveryCommand) {
    std::filesystem::create_directories(session_dir());
    std::ofstream(session_dir() / "config.json") << "{not json";
    const mivo_test::CliResult result = run({"auth", "ok"}, full_registry());
    EXPECT_EQ(result.exit_code, EXIT_GENERAL_ERROR);
    EXPECT_TRUE(result.err.starts_with("\x1b[91m\u2717 Unexpected error: Invalid configuration file: "))
        << result.err;
    EXPECT_EQ(result.out, "");
}

// The hint goes to standard output as an info line; the two error lines, one from
// _is_authenticated and one from fail, go to standard error.
TEST_F(MainTest, NotAuthenticatedGivesThreeLines) {
    const mivo_test::CliResult result = run({"auth", "whoami"}, full_registry());
    EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR);
    EXPECT_EQ(result.out,
              "\x1b[94m\u2139 Run 'mivo auth login <client-api-key> <user-identifier> <user-secret>' to "
              "login\x1b[0m\n");
    EXPECT_EQ(result.err,
              "\x1b[91m\u2717 Not authenticated.\x1b[0m\n\x1b[91m\u2717 Not authenticated\x1b[0m\n");
}

// execve may start a process with an empty argument list, without even the program's name.
TEST(CommandLineArguments, AreTheWordsAfterTheProgramName) {
    // argv[0] is dropped and every later word is kept, including empty ones and ones that start
    // with a dash; with argc 0 the result is empty.
    const char* const nothing[] = {nullptr};
    EXPECT_EQ(command_line_arguments(0, nothing), std::vector<std::string>{});
    const char* const name_only[] = {"mivo", nullptr};
    EXPECT_EQ(command_line_arguments(1, name_only), std::vector<std::string>{});
    const char* const words[] = {"/usr/bin/mivo", "auth", "", "-5", nullptr};
    EXPECT_EQ(command_line_arguments(4, words), (std::vector<std::string>{"auth", "", "-5"}));
}

// Probe exposes the protected _is_authenticated. With an empty temporary home and a default
// CLIConfig it returns false and prints exactly one error line.
TEST(BaseCommandsTest, WithoutSessionNobodyIsAuthenticated) {
    struct Probe : FakeCommands {
        using FakeCommands::FakeCommands;
        bool check() const { return _is_authenticated(); }
    };
    const mivo_test::TempHome home;
    CLIConfig config;
    mivo_test::CaptureOutput capture;
    EXPECT_FALSE(Probe(config).check());
    EXPECT_EQ(capture.err(), "\x1b[91m\u2717 Not authenticated.\x1b[0m\n");
}

}  // namespace
}  // namespace mivo_cli
