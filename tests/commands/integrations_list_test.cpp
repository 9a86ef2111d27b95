// The integrations group, each behaviour run both in this process and as the built binary: its parsers, the
// authentication gate, the dispatch and the list sub-command.
#include <gtest/gtest.h>

#include <chrono>

#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

using mivo_cli::INTEGRATIONS_MAIN_EPILOG;
using mivo_cli::METAVAR_ACCOUNT;
using mivo_cli::METAVAR_CONNECTOR;

// Both fixtures are empty subclasses of the shared base. They only split group-level tests from
// list tests in the report.
class IntegrationsFrame : public IntegrationsEveryRunner {};
class IntegrationsList : public IntegrationsEveryRunner {};

// The group help shows the usage line with the sub-commands in order, one aligned line per
// sub-command, and then the epilog. No request is sent while it is printed.
TEST_P(IntegrationsFrame, GroupHelpKeepsTheEpilogAsWritten) {
    const CliResult result = mivo({"integrations", "-h"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.starts_with("usage: mivo integrations [-h] {list,add,remove,show,select} ...\n"))
        << result.out;
    for (const char* line :
         {"list                List all integrations (default)", "add                 Add a new integration",
          "remove              Remove an integration", "show                Show integration details",
          "select              Set an integration as selected"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // A blank line followed by INTEGRATIONS_MAIN_EPILOG exactly as defined shows that the group
    // epilog is not reflowed.
    EXPECT_TRUE(result.out.ends_with("\n\n" + INTEGRATIONS_MAIN_EPILOG)) << result.out;
    EXPECT_TRUE(sent().empty());
}

// Sub-command help puts the metavar constants into the usage and positional sections. The add
// epilog is reflowed, while select carries no epilog.
TEST_P(IntegrationsFrame, SubCommandHelpShowsMetavarsAndAReflowedEpilog) {
    const CliResult add = mivo({"integrations", "add", "-h"});
    EXPECT_EQ(add.exit_code, 0);
    EXPECT_TRUE(add.out.starts_with("usage: mivo integrations add [-h] " + METAVAR_CONNECTOR + "\n"))
        << add.out;
    EXPECT_NE(add.out.find("Connector name (e.g., github, google)"), std::string::npos);
    // Reflowing joins the example lines into one line separated by spaces.
    EXPECT_TRUE(add.out.ends_with("\nExamples: mivo integrations add github mivo integrations add google\n"))
        << add.out;

    const CliResult show = mivo({"integrations", "show", "-h"});
    EXPECT_EQ(show.exit_code, 0);
    EXPECT_NE(show.out.find("[" + METAVAR_ACCOUNT + "]"), std::string::npos) << show.out;
    // The account metavar stands on its own line, and its help text starts on the next line after
    // 24 spaces.
    EXPECT_NE(
        show.out.find("\n  " + METAVAR_ACCOUNT + "\n                        User identifier (optional,"),
        std::string::npos)
        << show.out;

    const CliResult select = mivo({"integrations", "select", "-h"});
    EXPECT_EQ(select.exit_code, 0);
    EXPECT_NE(select.out.find("positional arguments:\n  " + METAVAR_CONNECTOR + "\n"), std::string::npos)
        << select.out;
    EXPECT_NE(select.out.find("\n  " + METAVAR_ACCOUNT + "\n"), std::string::npos) << select.out;
    // Select has no Examples text at all.
    EXPECT_EQ(select.out.find("Examples"), std::string::npos);
}

// Signing out first shows that an invalid choice is rejected before the session is checked. The
// group help goes to stdout, the choice error to stderr, and the exit is EXIT_INVALID_SUBCOMMAND.
TEST_P(IntegrationsFrame, UnknownSubCommandPrintsTheGroupHelpAndEndsWith3) {
    sign_out();
    const CliResult result = mivo({"integrations", "frobnicate"});
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_INVALID_SUBCOMMAND);
    EXPECT_EQ(result.out, mivo({"integrations", "-h"}).out);
    EXPECT_EQ(result.err, error("argument integrations_command: invalid choice: 'frobnicate' (choose from "
                                "'list', 'add', 'remove', 'show', 'select')"));
    // No .mivo directory was created in the home, so the rejected command wrote nothing there.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo"));
}

// Missing arguments, a surplus argument and an unknown option each exit 2 with empty stdout,
// without the session being read. Remove with a connector only is still missing its account.
TEST_P(IntegrationsFrame, UsageErrorsOfTheSubCommandsEndWith2BeforeAnySession) {
    sign_out();
    const std::vector<std::vector<std::string>> cases = {
        {"integrations", "add"},
        {"integrations", "remove", "github"},
        {"integrations", "select"},
        {"integrations", "show"},
        {"integrations", "show", "github", "a", "surplus"},
        {"integrations", "list", "--all"},
    };
    for (const auto& args : cases) {
        const CliResult result = mivo(args);
        EXPECT_EQ(result.exit_code, 2) << args.back();
        EXPECT_EQ(result.out, "") << args.back();
        EXPECT_NE(result.err.find("error: "), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo")) << args.back();
    }
    // The usage error names the sub-command's own program, "mivo integrations add".
    EXPECT_NE(mivo({"integrations", "add"})
                  .err.find("mivo integrations add: error: the following arguments are "
                            "required: "),
              std::string::npos);
    EXPECT_TRUE(sent().empty());
}

// Every form, the bare group included, reaches the authentication gate: LOGIN_HINT on stdout,
// NOT_AUTHENTICATED_ERR on stderr and EXIT_AUTH_ERROR. Two yes answers are supplied so no question
// can hold a run up.
TEST_P(IntegrationsFrame, EverySubCommandNeedsASession) {
    sign_out();
    const std::vector<std::vector<std::string>> cases = {
        {"integrations"},
        {"integrations", "list"},
        {"integrations", "add", "github"},
        {"integrations", "remove", "github", "a"},
        {"integrations", "show", "github"},
        {"integrations", "show", "github", "a"},
        {"integrations", "select", "github", "a"},
    };
    for (const auto& args : cases) {
        const CliResult result = mivo(args, "y\ny\n");
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_AUTH_ERROR) << args.back();
        EXPECT_EQ(result.out, LOGIN_HINT) << args.back();
        EXPECT_EQ(result.err, NOT_AUTHENTICATED_ERR) << args.back();
    }
    EXPECT_TRUE(sent().empty());
}

// An entry counts only when its connector is a string equal to an offered name. Jira, "Slack", a
// missing, empty, null, false, 0 or array connector are counted nowhere. Rows follow the order of
// the connector list, not of the entries, and an offered name with no entries shows 0.
TEST_P(IntegrationsList, CountsEntriesPerConnectorInTheConnectorListOrder) {
    user_has(Json::array({
        {{"connector", "slack"}, {"user_identifier", "a"}},
        {{"connector", "github"}, {"user_identifier", "b"}},
        {{"connector", "slack"}, {"user_identifier", "c"}},
        {{"connector", "jira"}, {"user_identifier", "d"}},  // not offered: shown nowhere
        {{"connector", "Slack"}},                           // another letter case is another name
        {{"user_identifier", "no connector"}},
        {{"connector", ""}},
        {{"connector", nullptr}},
        {{"connector", false}},
        {{"connector", 0}},
        {{"connector", Json::array({"slack"})}},
    }));
    connectors_are({"slack", "notion", "github"});
    const CliResult result = mivo({"integrations", "list"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Each column is as wide as its widest cell. "Connector" makes 9 and "Integrations Count"
    // makes 18, so rows pad to those widths and the dash line has 9 + 3 + 18 = 30 characters.
    EXPECT_EQ(result.out, info("Loading connectors...") + header("Integrations List") + info("User: alice") +
                              info("API URL: " + service.base_url()) +
                              "Connector | Integrations Count\n"
                              "------------------------------\n"
                              "slack     | 2                 \n"
                              "notion    | 0                 \n"
                              "github    | 1                 \n");
    // The user record first, then the connector list; nothing else.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /clients/user", "GET /connectors"}));
    // The user record is fetched with the client key and the user's token. The connector list uses
    // the client key as its bearer token and sends no x-api-key.
    const auto requests = service.requests();
    EXPECT_EQ(requests[0].header("x-api-key"), CLIENT_KEY);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + CLIENT_KEY);
    EXPECT_EQ(requests[1].header("x-api-key"), std::nullopt);
}

// With no sub-command, the group runs list: stdout and stderr are identical to an explicit list.
TEST_P(IntegrationsList, TheBareCommandIsTheList) {
    user_has(Json::array());
    connectors_are({"github"});
    const CliResult bare = mivo({"integrations"});
    const CliResult list = mivo({"integrations", "list"});
    EXPECT_EQ(bare.exit_code, 0);
    EXPECT_EQ(bare.out, list.out);
    EXPECT_EQ(bare.err, list.err);
    EXPECT_NE(bare.out.find("github    | 0                 \n"), std::string::npos) << bare.out;
}

// An empty connector list prints only a warning and exits 0, and the user's github entry is
// ignored. Both requests are still sent, the user record first.
TEST_P(IntegrationsList, NoConnectorsIsAWarningAndSuccess) {
    user_has(Json::array({{{"connector", "github"}}}));
    connectors_are({});
    const CliResult result = mivo({"integrations"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, info("Loading connectors...") + warning("No connectors available."));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /clients/user", "GET /connectors"}));
}

// The first failed request ends the run with EXIT_REQUEST_ERROR after "Loading connectors...".
// When the user record fails, the connector list is never requested.
TEST_P(IntegrationsList, FailedRequestsEndWith5) {
    struct Case {
        const char* name;
        bool user_fails;
        std::vector<std::string> requests;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"user", true, {"GET /clients/user"}, "Failed to get user info: API error: no such user"},
        {"connectors",
         false,
         {"GET /clients/user", "GET /connectors"},
         "Failed to get connectors: API error: connectors are down"},
    };
    for (const auto& c : cases) {
        FakeService failing;
        write_session(failing.base_url());
        if (c.user_fails) {
            failing.reply_json("GET", "/clients/user", 404,
                               {{"success", false}, {"error", {{"message", "no such user"}}}});
        } else {
            failing.reply_json("GET", "/clients/user", 200, envelope({{"id", "u-1"}}));
            failing.reply_json("GET", "/connectors", 503,
                               {{"success", false}, {"error", {{"message", "connectors are down"}}}});
        }
        const CliResult result = mivo({"integrations", "list"});
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << c.name;
        EXPECT_EQ(result.out, info("Loading connectors...")) << c.name;
        EXPECT_EQ(result.err, error(c.err)) << c.name;
        // Rebuilds "METHOD path" lines from the failing service's own log.
        std::vector<std::string> requests;
        for (const auto& request : failing.requests())
            requests.push_back(request.method + " " + request.path);
        EXPECT_EQ(requests, c.requests) << c.name;
    }
}

MIVO_EVERY_RUNNER(IntegrationsFrame);
MIVO_EVERY_RUNNER(IntegrationsList);

}  // namespace
}  // namespace mivo_test
