/*
 * Tests an argparse-style parser: nested sub-commands, options given with "=" or as a separate
 * word, optional positionals, "--" ending option parsing, and help text wrapped to COLUMNS. Help
 * and usage errors end the run by throwing ExitRequest with an exit code after printing. The
 * fixture builds a three-level command tree for each test. parse_captured runs a parse with
 * standard output and error captured and records any exit code. Help and usage text is compared
 * byte for byte, so COLUMNS is set before anything is formatted.
 */
#include "mivo_cli/argparse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mivo_cli/utils.hpp"
#include "support/capture.hpp"

namespace {

using mivo_cli::ExitRequest;
using mivo_cli::argparse::ArgumentParser;
using mivo_cli::argparse::Formatter;
using mivo_cli::argparse::Namespace;
using mivo_cli::argparse::Nargs;
using mivo_test::CaptureOutput;

struct Outcome {
    std::optional<int> code;  // absent: parsing returned
    std::string out;
    std::string err;
};

// The exit code comes from the ExitRequest: 0 after help, 2 for a usage error, and 3 from the
// group's own error handler.
Outcome parse_captured(ArgumentParser& parser, const std::vector<std::string>& args) {
    CaptureOutput capture;
    std::optional<int> code;
    try {
        parser.parse_args(args);
    } catch (const ExitRequest& request) {
        code = request.code;
    }
    return {code, capture.out(), capture.err()};
}

const std::string TOP_USAGE = "usage: tool [-h] {group,plain,release} ...\n";

const std::string TOP_HELP = TOP_USAGE +
                             "\n"
                             "Tool for tests\n"
                             "\n"
                             "positional arguments:\n"
                             "  {group,plain,release}\n"
                             "                        Available commands\n"
                             "    group               Group commands\n"
                             "    plain               Plain command\n"
                             "    release             Release things\n"
                             "\n"
                             "options:\n"
                             "  -h, --help            show this help message and exit\n"
                             "\n"
                             "Examples:\n"
                             "  tool group run alpha\n";

const std::string GROUP_HELP =
    "usage: tool group [-h] {list,run} ...\n"
    "\n"
    "positional arguments:\n"
    "  {list,run}\n"
    "    list                List things\n"
    "    run                 Run a target\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "\n"
    "Group examples:\n"
    "    tool group list   # list\n"
    "  \n";

const std::string RUN_USAGE = "usage: tool group run [-h] [--api-url API_URL] <target> [first] [second]\n";

// Run's epilog has no Raw formatter, so its tabs, runs of spaces and blank line collapse into one
// wrapped paragraph. Help text starts at column 24 and wraps there.
const std::string RUN_HELP = RUN_USAGE +
                             "\n"
                             "positional arguments:\n"
                             "  <target>              Target to run: a name that the service knows or the\n"
                             "                        path of a local file\n"
                             "  first                 First extra\n"
                             "  second                Second extra\n"
                             "\n"
                             "options:\n"
                             "  -h, --help            show this help message and exit\n"
                             "  --api-url API_URL     Service base URL\n"
                             "\n"
                             "Examples: tool group run alpha tool group run alpha first second # both\n";

// A top level with a set of commands; a group with sub-commands, its own error handler and a default
// sub-command; a sub-command with an option, a required positional and two optional positionals.
class ArgumentParserTest : public ::testing::Test {
  protected:
    // The group's handler prints its help to standard output and its message to standard error,
    // then exits with 3 instead of the default 2. Its default sub-command makes a bare "group"
    // read as "list".
    ArgumentParserTest() {
        auto& commands = top.add_subparsers("command", "Available commands");
        group = &commands.add_parser("group", "Group commands",
                                     "Group examples:\n    tool group list   # list\n  ", Formatter::Raw);
        auto& group_commands = group->add_subparsers("group_command");
        group->set_error_handler([this](const std::string& message) {
            group->print_help();
            std::fprintf(stderr, "group error: %s\n", message.c_str());
            throw ExitRequest{3};
        });
        group->set_defaults("group_command", "list");
        group_commands.add_parser("list", "List things");
        run = &group_commands.add_parser(
            "run", "Run a target",
            "Examples:   tool group run alpha\n\n\t tool group run alpha first second   # both\n");
        run->add_argument(
            {.name = "--api-url", .help = "Service base URL", .default_value = "https://service.test"});
        run->add_argument({.name = "target",
                           .help = "Target to run: a name that the service knows or the path of a local file",
                           .metavar = "<target>"});
        run->add_argument({.name = "first", .help = "First extra", .nargs = Nargs::Optional});
        run->add_argument({.name = "second", .help = "Second extra", .nargs = Nargs::Optional});
        commands.add_parser("plain", "Plain command");
        commands.add_parser("release", "Release things");
    }

    // setenv changes the whole process and stays set after a test, so each test sets the width it
    // relies on.
    void SetUp() override { setenv("COLUMNS", "80", 1); }

    ArgumentParser top{"tool", "Tool for tests", "Examples:\n  tool group run alpha\n", Formatter::Raw};
    ArgumentParser* group = nullptr;
    ArgumentParser* run = nullptr;
};

TEST_F(ArgumentParserTest, ParsesValuesDefaultsAndAbsentMembers) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> present;
        std::vector<std::string> absent;
    };
    // With no words, no command is set, because sub-commands are optional here. The default
    // api_url appears only when run was chosen. After "--", every word is positional, even "-h". A
    // repeated option keeps its last value, and "--api-url=" gives an empty string.
    const std::vector<Case> cases = {
        {{}, {}, {"command", "group_command", "api_url", "target"}},
        {{"group"}, {{"command", "group"}, {"group_command", "list"}}, {"api_url", "target", "first"}},
        {{"group", "run", "t"},
         {{"command", "group"},
          {"group_command", "run"},
          {"target", "t"},
          {"api_url", "https://service.test"}},
         {"first", "second"}},
        {{"group", "run", "--api-url", "http://x", "t", "a", "b"},
         {{"api_url", "http://x"}, {"target", "t"}, {"first", "a"}, {"second", "b"}},
         {}},
        {{"group", "run", "t", "--api-url=http://y?a=b"},
         {{"api_url", "http://y?a=b"}, {"target", "t"}},
         {"first"}},
        {{"group", "run", "--api-url=", "t"}, {{"api_url", ""}}, {}},
        {{"group", "run", "t", "--api-url", "one", "--api-url", "two"}, {{"api_url", "two"}}, {}},
        {{"group", "run", "--", "-t", "--api-url"},
         {{"target", "-t"}, {"first", "--api-url"}, {"api_url", "https://service.test"}},
         {"second"}},
        {{"--", "group", "run", "-h"}, {{"target", "-h"}}, {}},
        {{"group", "run", "-", "\xff\xfe", ""}, {{"target", "-"}, {"first", "\xff\xfe"}, {"second", ""}}, {}},
        {{"plain"}, {{"command", "plain"}}, {"group_command", "api_url"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Namespace result = top.parse_args(c.args);
        for (const auto& [dest, value] : c.present) EXPECT_EQ(result.get(dest), value) << dest;
        // An absent member must be missing by contains() and give nullopt by get(), not an empty
        // string.
        for (const auto& dest : c.absent) {
            EXPECT_FALSE(result.contains(dest)) << dest;
            EXPECT_EQ(result.get(dest), std::nullopt) << dest;
        }
    }
}

TEST_F(ArgumentParserTest, HelpAndUsageErrorsEndTheRun) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string top_error = TOP_USAGE + "tool: error: ";
    const std::string run_error = RUN_USAGE + "tool group run: error: ";
    // Help wins over later words and over unknown options, ending with 0. An invalid command is
    // reported first, even with "-h" after it. Invalid bytes are printed escaped. Leftover words
    // are gathered and reported by the top parser with the top usage, while "--" after --api-url
    // counts as a missing value.
    const std::vector<Case> cases = {
        {{"-h"}, 0, TOP_HELP, ""},
        {{"--help", "nope"}, 0, TOP_HELP, ""},
        {{"group", "-h", "run"}, 0, GROUP_HELP, ""},
        {{"group", "run", "-h"}, 0, RUN_HELP, ""},
        {{"group", "run", "t", "--nope", "--help"}, 0, RUN_HELP, ""},
        {{"nope"},
         2,
         "",
         top_error + "argument command: invalid choice: 'nope' (choose from 'group', 'plain', 'release')\n"},
        {{"nope", "-h"},
         2,
         "",
         top_error + "argument command: invalid choice: 'nope' (choose from 'group', 'plain', 'release')\n"},
        {{"\xff\xfe"},
         2,
         "",
         top_error +
             "argument command: invalid choice: '\\xff\\xfe' (choose from 'group', 'plain', 'release')\n"},
        {{"group", "nope"},
         3,
         GROUP_HELP,
         "group error: argument group_command: invalid choice: 'nope' (choose from 'list', 'run')\n"},
        {{"group", "run"}, 2, "", run_error + "the following arguments are required: <target>\n"},
        {{"group", "run", "--api-url", "x"},
         2,
         "",
         run_error + "the following arguments are required: <target>\n"},
        {{"group", "run", "t", "--api-url"},
         2,
         "",
         run_error + "argument --api-url: expected one argument\n"},
        {{"group", "run", "--api-url", "--", "t"},
         2,
         "",
         run_error + "argument --api-url: expected one argument\n"},
        {{"group", "run", "t", "a", "b", "c", "d"}, 2, "", top_error + "unrecognized arguments: c d\n"},
        {{"group", "run", "t", "--nope"}, 2, "", top_error + "unrecognized arguments: --nope\n"},
        {{"group", "list", "surplus"}, 2, "", top_error + "unrecognized arguments: surplus\n"},
        {{"-x", "plain", "--api-url=v"}, 2, "", top_error + "unrecognized arguments: -x --api-url=v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = parse_captured(top, c.args);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A word that looks like a negative number is a value, as a positional and as an option's value; any
// other word that starts with "-" is still an option.
TEST_F(ArgumentParserTest, NegativeNumbersAreValues) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> values;
    };
    // "-.5" and "-12.75" count as numbers, and so does a value right after --api-url. "-5." and
    // "-1e3" do not, as the error cases below show.
    const std::vector<Case> values = {
        {{"group", "run", "-5", "-0", "-12.75"}, {{"target", "-5"}, {"first", "-0"}, {"second", "-12.75"}}},
        {{"group", "run", "-.5"}, {{"target", "-.5"}}},
        {{"group", "run", "--api-url", "-5", "-1"}, {{"api_url", "-5"}, {"target", "-1"}}},
        {{"group", "run", "t", "--api-url", "-.25"}, {{"api_url", "-.25"}, {"target", "t"}}},
    };
    for (const auto& c : values) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Namespace result = top.parse_args(c.args);
        for (const auto& [dest, value] : c.values) EXPECT_EQ(result.get(dest), value) << dest;
    }

    const std::string top_error = TOP_USAGE + "tool: error: ";
    const std::string run_error = RUN_USAGE + "tool group run: error: ";
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{"-5"},
         top_error + "argument command: invalid choice: '-5' (choose from 'group', 'plain', 'release')\n"},
        {{"group", "run", "t", "-5.", "-1.2.3", "-1e3", "--5", "-.", "-5x"},
         top_error + "unrecognized arguments: -5. -1.2.3 -1e3 --5 -. -5x\n"},
        {{"group", "run", "t", "--api-url", "-x"}, run_error + "argument --api-url: expected one argument\n"},
    };
    for (const auto& [args, err] : errors) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome outcome = parse_captured(top, args);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.err, err);
    }
}

TEST(ArgumentParser, ListsEveryMissingArgument) {
    setenv("COLUMNS", "80", 1);
    ArgumentParser parser("solo");
    parser.add_argument({.name = "first", .metavar = "<first>"});
    parser.add_argument({.name = "second"});
    parser.add_argument({.name = "third", .nargs = Nargs::Optional});
    // The third argument makes the sub-command required, so its dest "command" is listed with the
    // missing positionals. The optional "third" is not listed.
    parser.add_subparsers("command", "", true).add_parser("go");

    const Outcome outcome = parse_captured(parser, {});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err,
              "usage: solo [-h] <first> second [third] {go} ...\n"
              "solo: error: the following arguments are required: <first>, second, command\n");
}

TEST(ArgumentParser, ErrorHandlerThatReturnsFallsBackToTheDefaultReport) {
    setenv("COLUMNS", "80", 1);
    ArgumentParser parser("solo");
    parser.add_subparsers("command").add_parser("go");
    std::vector<std::string> messages;
    // This handler only records the message and returns, so the parser still prints its own usage
    // and error and exits with 2.
    parser.set_error_handler([&messages](const std::string& message) { messages.push_back(message); });

    const Outcome outcome = parse_captured(parser, {"stop"});
    EXPECT_EQ(messages,
              std::vector<std::string>{"argument command: invalid choice: 'stop' (choose from 'go')"});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err,
              "usage: solo [-h] {go} ...\n"
              "solo: error: argument command: invalid choice: 'stop' (choose from 'go')\n");
}

TEST_F(ArgumentParserTest, WrapsTextToTheWidthOfColumns) {
    struct Case {
        std::string columns;
        std::string usage;
        std::string epilog;
    };
    const std::vector<Case> cases = {
        {"60",
         "usage: tool group run [-h] [--api-url API_URL]\n"
         "                      <target> [first] [second]\n",
         "Examples: tool group run alpha tool group run alpha first\n"
         "second # both\n"},
        // An item wider than the rest of the line is moved whole, never split.
        {"40",
         "usage: tool group run [-h]\n"
         "                      [--api-url API_URL]\n"
         "                      <target> [first]\n"
         "                      [second]\n",
         "Examples: tool group run alpha tool\n"
         "group run alpha first second # both\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("COLUMNS=" + c.columns);
        setenv("COLUMNS", c.columns.c_str(), 1);
        const std::string help = run->format_help();
        EXPECT_EQ(run->format_usage(), c.usage);
        EXPECT_TRUE(help.starts_with(c.usage)) << help;
        EXPECT_TRUE(help.ends_with("\n\n" + c.epilog)) << help;
    }
}

TEST_F(ArgumentParserTest, ColumnsThatIsNotANumberFallsBackToEighty) {
    // The check runs only when standard output is not a terminal. Widths that are not a positive
    // integer give 80, where the run usage fits on one line.
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
    for (const char* columns : {"40x", "abc", "", "-40", "0"}) {
        SCOPED_TRACE(columns);
        setenv("COLUMNS", columns, 1);
        EXPECT_EQ(run->format_usage(), RUN_USAGE);
    }
}

TEST(ArgumentParser, WidthsCountCodePointsAndSurviveInvalidText) {
    setenv("COLUMNS", "80", 1);
    ArgumentParser parser("w\xc3\xb6rk", "", "\xff\xfe \xe2\x82 trailing", Formatter::Default);
    std::string twenty;  // twenty two-byte characters: fits before the help column by code points
    for (int i = 0; i < 20; ++i) twenty += "\xc3\xa4";
    parser.add_argument({.name = "wide", .help = "Fits", .metavar = twenty});
    // A cut-off sequence and a stray byte: each invalid byte counts as one code point.
    parser.add_argument({.name = "broken", .help = "Bad \xc3 bytes \x80", .metavar = "\xe2\x82\xff"});

    // Twenty two-byte characters count as 20 columns, so "  " plus 20 ends at 22 and two spaces
    // bring the help to column 24.
    std::string expected = "usage: w\xc3\xb6rk [-h] " + twenty + " \xe2\x82\xff\n\npositional arguments:\n";
    expected += "  " + twenty + "  Fits\n";
    // The three invalid bytes count as three code points, so 2 + 3 + 19 spaces places "Bad" at
    // column 24. Invalid bytes in the help and the epilog are copied unchanged.
    expected += "  \xe2\x82\xff" + std::string(19, ' ') + "Bad \xc3 bytes \x80\n";
    expected +=
        "\noptions:\n  -h, --help            show this help message and exit\n\n\xff\xfe \xe2\x82 trailing\n";
    EXPECT_EQ(parser.format_help(), expected);
}

}  // namespace
