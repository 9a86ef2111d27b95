// `mivo integrations remove` and `mivo integrations select`, each behaviour run both in this process and as
// the built binary: the entry search, the notice and its question, the service's verdict, and the not-found
// cases.
#include <gtest/gtest.h>

#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

// The user record for the remove and select tests. In github, octo is selected and the john entry
// has no selected field. In slack, two entries share "team a" with numeric ids 42 and 43, and a
// third has no identifier and a null selected.
const Json ENTRIES = Json::array({
    {{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}, {"selected", true}},
    {{"connector", "github"}, {"user_identifier", "john@example.com"}, {"id", "int-2"}},
    {{"connector", "slack"}, {"user_identifier", "team a"}, {"id", 42}, {"selected", false}},
    {{"connector", "slack"}, {"user_identifier", "team a"}, {"id", 43}},
    {{"connector", "slack"}, {"selected", nullptr}},
});

const std::string EXISTING = header("Existing integrations:") +
                             "\n"
                             "Connector | User Identifier \n"
                             "----------------------------\n"
                             "github    | octo            \n"
                             "github    | john@example.com\n"
                             "slack     | team a          \n"
                             "slack     | team a          \n"
                             "slack     | None            \n";

// What the same listing prints for a user with no entries.
const std::string NO_ENTRIES = header("Existing integrations:") + "\nNo data to display.\n";

// Builds the block printed before the removal question: the warning, the connector, account and id
// lines, then a blank line and the question itself.
std::string notice(const std::string& connector, const std::string& account, const std::string& id) {
    return warning("You are about to remove the integration:") + info("  Connector: " + connector) +
           info("  Account: " + account) + info("  ID: " + id) + "\n" +
           "Are you sure you want to remove this integration? [y/N]: ";
}

// A failure body whose message, "down", appears after "API error: ".
const Json DOWN = {{"success", false}, {"error", {{"message", "down"}}}};

// Every test of this fixture, and of IntegrationsSelect below it, starts with ENTRIES as the user
// record.
class IntegrationsRemove : public IntegrationsEveryRunner {
  protected:
    void SetUp() override {
        IntegrationsEveryRunner::SetUp();
        user_has(ENTRIES);
    }
    // The @ in the account stays unencoded in the path.
    const std::string delete_john = "DELETE /connectors/github/integrations/john@example.com";
};

// For tests that script a user record of their own.
class IntegrationsEntrySearch : public IntegrationsEveryRunner {};

// Derives from IntegrationsRemove to get the same ENTRIES set-up.
class IntegrationsSelect : public IntegrationsRemove {
  protected:
    const std::string select_john = "POST /connectors/github/integrations/john@example.com";
};

// Any case of "y" or "yes" sends the DELETE. The one scripted reply serves all three runs.
TEST_P(IntegrationsRemove, RemovesAfterAYes) {
    service.reply_json("DELETE", "/connectors/github/integrations/john@example.com", 200,
                       envelope({{"success", true}}));
    for (const std::string input : {"y\n", "YES\n", "yes\n"}) {
        const CliResult result = mivo({"integrations", "remove", "github", "john@example.com"}, input);
        EXPECT_EQ(result.exit_code, 0) << input << result.err;
        EXPECT_EQ(result.out, notice("github", "john@example.com", "int-2") +
                                  info("Removing integration...") +
                                  success("Integration removed successfully: github - john@example.com"));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(sent().back(), delete_john);
    }
    const auto request = service.requests().back();
    EXPECT_EQ(request.header("x-api-key"), CLIENT_KEY);
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + TOKEN);
}

// Anything else cancels with exit 0, including an empty line and "y es". Only the user record is
// requested in all those runs. End of input at the question instead exits with EXIT_GENERAL_ERROR
// after the notice.
TEST_P(IntegrationsRemove, AnythingButYesCancels) {
    for (const std::string input : {"\n", "n\n", "no\n", "y es\n", "sure\n"}) {
        const CliResult result = mivo({"integrations", "remove", "github", "john@example.com"}, input);
        EXPECT_EQ(result.exit_code, 0) << input;
        EXPECT_EQ(result.out, notice("github", "john@example.com", "int-2") + info("Operation cancelled.") +
                                  success("Integration removal cancelled by user"));
    }
    for (const auto& line : sent()) EXPECT_EQ(line, "GET /clients/user");

    const CliResult end_of_input = mivo({"integrations", "remove", "github", "john@example.com"}, "");
    EXPECT_EQ(end_of_input.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(end_of_input.out, notice("github", "john@example.com", "int-2"));
    EXPECT_TRUE(end_of_input.err.starts_with("\x1b[91m\u2717 Failed to remove integration: "))
        << end_of_input.err;
}

// "team a" matches both slack entries, and the notice shows 42, the id of the first, printed as
// digits.
TEST_P(IntegrationsRemove, TheNoticeShowsTheFirstMatchingEntrysId) {
    service.reply_json("DELETE", "/connectors/slack/integrations/team%20a", 200,
                       envelope({{"success", true}}));
    const CliResult numeric = mivo({"integrations", "remove", "slack", "team a"}, "n\n");
    EXPECT_TRUE(numeric.out.starts_with(notice("slack", "team a", "42"))) << numeric.out;

    // Replaces the user record in the middle of the test. An entry without an id shows N/A.
    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}}}));
    const CliResult without_id = mivo({"integrations", "remove", "github", "octo"}, "n\n");
    EXPECT_TRUE(without_id.out.starts_with(notice("github", "octo", "N/A"))) << without_id.out;
}

// The data member decides the outcome. success false shows its message, even a number such as 7. A
// missing or falsy success, or a reply with no data member, gives "Unknown error" with exit 5. An
// HTTP 500 gives the API error. A null or array data exits 1 with further text after the prefix.
TEST_P(IntegrationsRemove, TheServicesVerdictDecides) {
    struct Case {
        int status;
        Json reply;
        int exit_code;
        std::string err;  // the whole error line, or its start when `prefix`
        bool prefix = false;
    };
    const std::string failed = "Failed to remove integration: ";
    const std::vector<Case> cases = {
        {200, envelope({{"success", false}, {"message", "locked"}}), 5, failed + "locked"},
        {200, envelope({{"success", false}, {"message", 7}}), 5, failed + "7"},
        {200, envelope(Json::object()), 5, failed + "Unknown error"},
        {200, envelope({{"success", nullptr}}), 5, failed + "Unknown error"},
        {200, envelope({{"success", 0}}), 5, failed + "Unknown error"},
        {200, envelope({{"success", ""}}), 5, failed + "Unknown error"},
        {200, {{"success", true}}, 5, failed + "Unknown error"},  // no data member
        {500, DOWN, 5, failed + "API error: down"},
        {200, envelope(nullptr), 1, failed, true},
        {200, envelope(Json::array({{{"success", true}}})), 1, failed, true},
    };
    for (const auto& c : cases) {
        service.reply_json("DELETE", "/connectors/github/integrations/john@example.com", c.status, c.reply);
        const CliResult result = mivo({"integrations", "remove", "github", "john@example.com"}, "y\n");
        EXPECT_EQ(result.exit_code, c.exit_code) << c.reply.dump();
        EXPECT_EQ(result.out,
                  notice("github", "john@example.com", "int-2") + info("Removing integration..."));
        if (c.prefix) {
            EXPECT_TRUE(result.err.starts_with("\x1b[91m\u2717 " + c.err)) << result.err;
            // The line has to carry more than the bare prefix, some text saying what went wrong.
            EXPECT_GT(result.err.size(), error(c.err).size()) << "says what failed";
        } else {
            EXPECT_EQ(result.err, error(c.err)) << c.reply.dump();
        }
    }
}

// Both names are matched exactly. A different case, a leading or trailing space, an empty account,
// or "None" (the display of a missing identifier) matches nothing. The entry table is printed,
// then the error, with exit 5 and only the user record requested.
TEST_P(IntegrationsRemove, ANameThatIsNotFoundListsTheEntriesThenFails) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GitHub", "john@example.com"},
        {"github", "John@example.com"},
        {"github", " john@example.com"},
        {"github", "john@example.com "},
        {"slack", ""},
        {"slack", "None"},
    };
    for (const auto& [connector, account] : cases) {
        const CliResult result = mivo({"integrations", "remove", connector, account}, "y\n");
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << connector << "/" << account;
        EXPECT_EQ(result.out, EXISTING);
        EXPECT_EQ(result.err, error("Integration not found: " + connector + " with account " + account));
    }
    for (const auto& line : sent()) EXPECT_EQ(line, "GET /clients/user");

    // An empty record prints NO_ENTRIES before the same failure.
    user_has(Json::array());
    const CliResult nobody = mivo({"integrations", "remove", "github", "octo"}, "y\n");
    EXPECT_EQ(nobody.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(nobody.out, NO_ENTRIES);
}

// When the user record request fails, remove and select print nothing on stdout, not even the
// table, and exit with EXIT_REQUEST_ERROR.
TEST_P(IntegrationsEntrySearch, AFailedUserRecordShowsNothingElse) {
    service.reply_json("GET", "/clients/user", 401,
                       {{"success", false}, {"error", {{"message", "expired"}}}});
    for (const std::string command : {"remove", "select"}) {
        const CliResult result = mivo({"integrations", command, "github", "octo"}, "y\n");
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << command;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error("Failed to get user info: API error: expired"));
    }
}

// The slash, space, percent sign, question mark and hash are encoded, and even the dots of ".."
// become %2E%2E. The @ is kept. The connector "git hub" is encoded the same way, as git%20hub.
TEST_P(IntegrationsEntrySearch, IdentifiersArePercentEncodedButTheAtSignStays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"john@example.com", "john@example.com"},
        {"a/b", "a%2Fb"},
        {"team a", "team%20a"},
        {"100%", "100%25"},
        {"..", "%2E%2E"},
        {"x?y#z", "x%3Fy%23z"},
    };
    // One entry per identifier, all under "git hub", so each account below can be found.
    Json entries = Json::array();
    for (const auto& [account, encoded] : cases)
        entries.push_back({{"connector", "git hub"}, {"user_identifier", account}});
    user_has(entries);
    for (const auto& [account, encoded] : cases) {
        const std::string path = "/connectors/git%20hub/integrations/" + encoded;
        // Remove and select use the same path with DELETE and POST, so both replies are set on it.
        service.reply_json("DELETE", path, 200, envelope({{"success", true}}));
        service.reply_json("POST", path, 200, envelope({{"success", true}}));
        const CliResult removed = mivo({"integrations", "remove", "git hub", account}, "y\n");
        EXPECT_EQ(removed.exit_code, 0) << account << removed.err;
        EXPECT_EQ(sent().back(), "DELETE " + path);
        // Select asks no question, so it needs no input. These entries have no selected field, so
        // each select sends its POST.
        const CliResult selected = mivo({"integrations", "select", "git hub", account});
        EXPECT_EQ(selected.exit_code, 0) << account << selected.err;
        EXPECT_EQ(sent().back(), "POST " + path);
    }
}

// Selecting posts {"selected": true} with the client key and the user's token. The slack reply is
// set up front for the second run below.
TEST_P(IntegrationsSelect, SelectsAnEntryThatIsNotSelected) {
    service.reply_json("POST", "/connectors/github/integrations/john@example.com", 200,
                       envelope({{"success", true}}));
    service.reply_json("POST", "/connectors/slack/integrations/team%20a", 200, envelope({{"success", true}}));
    const CliResult result = mivo({"integrations", "select", "github", "john@example.com"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, info("Selecting integration...") +
                              success("Integration selected successfully: github - john@example.com"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /clients/user", select_john}));
    const auto request = service.requests().back();
    EXPECT_EQ(Json::parse(request.body), (Json{{"selected", true}}));
    EXPECT_EQ(request.header("x-api-key"), CLIENT_KEY);
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + TOKEN);

    // selected false on the first matching entry: selected anew
    EXPECT_EQ(mivo({"integrations", "select", "slack", "team a"}).exit_code, 0);
    EXPECT_EQ(sent().back(), "POST /connectors/slack/integrations/team%20a");
}

// An entry already selected is reported as an info line with exit 0, and only the user record is
// fetched.
TEST_P(IntegrationsSelect, AnEntryAlreadySelectedSendsNothing) {
    const CliResult result = mivo({"integrations", "select", "github", "octo"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, info("Integration github - octo is already selected"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /clients/user"});
}

// Unlike remove, a select that finds no match exits with EXIT_GENERAL_ERROR. It still prints the
// entry table, or NO_ENTRIES for an empty record, and requests only the user record.
TEST_P(IntegrationsSelect, ANameThatIsNotFoundFailsFirstThenListsWith1) {
    const CliResult result = mivo({"integrations", "select", "github", "OCTO"});
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.err, error("Integration not found: github with account OCTO"));
    EXPECT_EQ(result.out, EXISTING);

    user_has(Json::array());
    const CliResult nobody = mivo({"integrations", "select", "github", "octo"});
    EXPECT_EQ(nobody.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(nobody.out, NO_ENTRIES);
    EXPECT_EQ(nobody.err, error("Integration not found: github with account octo"));
    for (const auto& line : sent()) EXPECT_EQ(line, "GET /clients/user");
}

// The verdicts match remove's apart from the wording. An HTTP error is reported as "Failed to
// update integration selection", and a null or string data exits 1 with text after the prefix.
TEST_P(IntegrationsSelect, TheServicesVerdictDecides) {
    struct Case {
        int status;
        Json reply;
        int exit_code;
        std::string err;
        bool prefix = false;
    };
    const std::vector<Case> cases = {
        {200, envelope({{"success", false}, {"message", "not yours"}}), 5,
         "Failed to select integration: not yours"},
        {200, envelope({{"success", false}}), 5, "Failed to select integration: Unknown error"},
        {200, {{"success", true}}, 5, "Failed to select integration: Unknown error"},
        {500, DOWN, 5, "Failed to update integration selection: API error: down"},
        {200, envelope(nullptr), 1, "Failed to select integration: ", true},
        {200, envelope("ok"), 1, "Failed to select integration: ", true},
    };
    for (const auto& c : cases) {
        service.reply_json("POST", "/connectors/github/integrations/john@example.com", c.status, c.reply);
        const CliResult result = mivo({"integrations", "select", "github", "john@example.com"});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.reply.dump();
        EXPECT_EQ(result.out, info("Selecting integration..."));
        if (c.prefix) {
            EXPECT_TRUE(result.err.starts_with("\x1b[91m\u2717 " + c.err)) << result.err;
            EXPECT_GT(result.err.size(), error(c.err).size());
        } else {
            EXPECT_EQ(result.err, error(c.err)) << c.reply.dump();
        }
    }
}

// Instantiates each fixture's tests once per runner.
MIVO_EVERY_RUNNER(IntegrationsRemove);
MIVO_EVERY_RUNNER(IntegrationsEntrySearch);
MIVO_EVERY_RUNNER(IntegrationsSelect);

}  // namespace
}  // namespace mivo_test
