// `mivo integrations show`, each behaviour run both in this process and as the built binary: the connector
// view and the account view with its scopes and auth string.
#include <gtest/gtest.h>

#include <sstream>

#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

const Json ENTRIES = Json::array({
    {{"connector", "github"}, {"user_identifier", "a"}},
    {{"connector", "slack"}, {"user_identifier", "s"}, {"selected", true}},
    {{"connector", "github"}, {"user_identifier", "b"}, {"selected", true}},
});

using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows of the table that ends the output, each cell without the padding after it.
Rows table_rows(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line) && !line.starts_with("-")) {
    }
    Rows rows;
    while (std::getline(lines, line)) {
        const auto bar = line.find(" | ");
        std::string label = line.substr(0, bar), value = line.substr(bar + 3);
        label.erase(label.find_last_not_of(' ') + 1);
        value.erase(value.find_last_not_of(' ') + 1);
        rows.emplace_back(label, value);
    }
    return rows;
}

class IntegrationsShow : public IntegrationsEveryRunner {
  protected:
    void details_are(const Json& data, const std::string& account = "a") {
        service.reply_json("GET", "/connectors/github/integrations/" + account, 200, envelope(data));
    }

    static Json detail(const Json& auth_string, const Json& scopes = Json::array({"repo"})) {
        return {{"connector", "github"},
                {"user_identifier", "a"},
                {"auth_string", auth_string},
                {"auth_scopes", scopes}};
    }
};

TEST_P(IntegrationsShow, TheConnectorViewListsEveryEntryOfTheConnector) {
    user_has(ENTRIES);
    const CliResult result = mivo({"integrations", "show", "github"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, header("Integrations for github") + info("Found 2 integration(s)") +
                              "\n"
                              "User Identifier | Status      \n"
                              "------------------------------\n"
                              "a               | Not Selected\n"
                              "b               | \u2713 Selected  \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /clients/user"});

    // An empty identifier is no identifier.
    EXPECT_EQ(mivo({"integrations", "show", "github", ""}).out, result.out);
}

TEST_P(IntegrationsShow, TheConnectorViewReadsMissingMembersAsNotThere) {
    user_has(Json::array({
        {{"connector", "github"}},
        {{"connector", "github"}, {"user_identifier", 7}, {"selected", false}},
        {{"connector", "github"}, {"user_identifier", "n"}, {"selected", nullptr}},
        {{"connector", "github"}, {"user_identifier", "z"}, {"selected", 0}},
        {{"connector", "github"}, {"user_identifier", "t"}, {"selected", "yes"}},
    }));
    const CliResult result = mivo({"integrations", "show", "github"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(info("Found 5 integration(s)")), std::string::npos);
    EXPECT_EQ(table_rows(result.out), (Rows{{"N/A", "Not Selected"},
                                            {"7", "Not Selected"},
                                            {"n", "Not Selected"},
                                            {"z", "Not Selected"},
                                            {"t", "\u2713 Selected"}}));
}

TEST_P(IntegrationsShow, AConnectorWithoutEntriesListsAllAndEndsWith5) {
    user_has(ENTRIES);
    const CliResult result = mivo({"integrations", "show", "GitHub"});
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(result.out, header("Existing integrations:") +
                              "\n"
                              "Connector | User Identifier\n"
                              "---------------------------\n"
                              "github    | a              \n"
                              "slack     | s              \n"
                              "github    | b              \n");
    EXPECT_EQ(result.err, error("No integrations found for connector: GitHub"));

    user_has(Json::array());
    const CliResult nobody = mivo({"integrations", "show", "github"});
    EXPECT_EQ(nobody.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(nobody.out, header("Existing integrations:") + "\nNo data to display.\n");
}

TEST_P(IntegrationsShow, TheAccountViewShowsTheRecordAndEveryAuthMember) {
    details_are({{"connector", "github"},
                 {"user_identifier", "A"},
                 {"auth_string", R"({"access_token": "tok", "expires_in": 3600, "refresh_token": null})"},
                 {"auth_scopes", {"repo", " user ", "", " "}},
                 {"selected", true},
                 {"success", true}},
                "a");
    const CliResult result = mivo({"integrations", "show", "github", "a"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, header("Account Details: a") +
                              "Property        | Value       \n"
                              "------------------------------\n"
                              "Connector       | github      \n"
                              "User Identifier | A           \n"
                              "Selected        | Yes         \n"
                              "Auth Scopes     | repo,  user \n"
                              "Access_Token    | tok         \n"
                              "Expires_In      | 3600        \n"
                              "Refresh_Token   | None        \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /connectors/github/integrations/a"});
}

TEST_P(IntegrationsShow, AuthStrings) {
    const Rows fixed = {
        {"Connector", "github"}, {"User Identifier", "a"}, {"Selected", "No"}, {"Auth Scopes", "repo"}};
    const std::vector<std::pair<std::string, Rows>> cases = {
        {R"({"scopes": ["repo", "read:user"]})", {{"Scopes", "['repo', 'read:user']"}}},
        {R"({"access_token": "gho_16C7e42F292c6912E7710c838347Ae178B4a", "n": 12345678901234})",
         {{"Access_Token", "gho_16C7e42F292c6912E7710c838347Ae178B4a"}, {"N", "12345678901234"}}},
        {R"({"a": 1, "b": 2, "a": 3})", {{"A", "3"}, {"B", "2"}}},
        {R"({"refreshToken": "x", "TOKEN_TYPE": "bearer", "id2token": true, "client-id": 1.5})",
         {{"Refreshtoken", "x"}, {"Token_Type", "bearer"}, {"Id2Token", "True"}, {"Client-Id", "1.5"}}},
        {R"({"\u00dfe": {"k": [1, "s", null]}, "": ""})", {{"Sse", "{'k': [1, 's', None]}"}, {"", ""}}},
        {R"({})", {}},
        {" \n{\"x\": \"y\"}\t", {{"X", "y"}}},
        {"", {{"Auth String", "N/A"}}},
        {"false", {{"Auth String", "N/A"}}},
        {"0", {{"Auth String", "N/A"}}},
        {"null", {{"Auth String", "N/A"}}},
        {"[]", {{"Auth String", "N/A"}}},
        {R"("")", {{"Auth String", "N/A"}}},
        {R"("quoted text")", {{"Auth String", "quoted text"}}},
        {R"([1, "a", {"b": false}])", {{"Auth String", "[1, 'a', {'b': False}]"}}},
        {"2.50", {{"Auth String", "2.5"}}},
        {"true", {{"Auth String", "True"}}},
        {"bare-token", {{"Auth String", "bare-token"}}},
        {"ya29.a0AfH6SMBx-long-bare-token", {{"Auth String", "ya29.a0AfH6SMBx-long-bare-token"}}},
        {R"({"a": 1)", {{"Auth String", R"({"a": 1)"}}},
        {"{} {}", {{"Auth String", "{} {}"}}},
    };
    for (const auto& [auth_string, extra] : cases) {
        details_are(detail(auth_string));
        const CliResult result = mivo({"integrations", "show", "github", "a"});
        EXPECT_EQ(result.exit_code, 0) << auth_string << result.err;
        Rows expected = fixed;
        expected.insert(expected.end(), extra.begin(), extra.end());
        EXPECT_EQ(table_rows(result.out), expected) << auth_string;
    }
}

TEST_P(IntegrationsShow, AnAuthStringThatIsNotJsonIsShownExactlyAsStored) {
    details_are(detail("  bare token  "));
    const CliResult result = mivo({"integrations", "show", "github", "a"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.ends_with("\nAuth String     |   bare token  \n")) << result.out;
}

TEST_P(IntegrationsShow, AuthScopes) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::array(), "-"},     {{"", " ", "\t", "\u3000"}, "-"},  // white space of any kind
        {{" a ", "b"}, " a , b"}, {{"x"}, "x"},
        {{"\u200b"}, "\u200b"},  // a zero-width space is not white space
    };
    for (const auto& [scopes, text] : cases) {
        details_are(detail("", scopes));
        const CliResult result = mivo({"integrations", "show", "github", "a"});
        EXPECT_EQ(result.exit_code, 0) << scopes.dump();
        EXPECT_EQ(table_rows(result.out).at(3), (std::pair<std::string, std::string>{"Auth Scopes", text}))
            << scopes.dump();
    }
}

TEST_P(IntegrationsShow, AFailedDetailsRequestPrintsOnlyItsError) {
    struct Case {
        int status;
        Json reply;
        std::string err;
    };
    const std::string lead_in = "Failed to get integration for a in github: ";
    const std::vector<Case> cases = {
        {200, envelope({{"success", false}, {"error", "no access"}}), lead_in + "no access"},
        {200, envelope({{"success", false}}), lead_in + "Unknown error"},
        {404, {{"success", false}, {"error", {{"message", "gone"}}}}, lead_in + "API error: gone"},
    };
    for (const auto& c : cases) {
        service.reply_json("GET", "/connectors/github/integrations/a", c.status, c.reply);
        const CliResult result = mivo({"integrations", "show", "github", "a"});
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << c.reply.dump();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error(c.err));
    }

    service.reply_json("GET", "/connectors/github/integrations/a", 200,
                       envelope({{"connector", "github"}, {"user_identifier", "a"}, {"auth_string", ""}}));
    const CliResult incomplete = mivo({"integrations", "show", "github", "a"});
    EXPECT_EQ(incomplete.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_TRUE(incomplete.err.starts_with("\x1b[91m\u2717 " + lead_in)) << incomplete.err;
    EXPECT_NE(incomplete.err.find("auth_scopes"), std::string::npos) << incomplete.err;
}

TEST_P(IntegrationsShow, AnAuthStringNestedTooDeepFailsAfterTheHeader) {
    details_are(detail(std::string(600, '[') + std::string(600, ']')));
    const CliResult result = mivo({"integrations", "show", "github", "a"});
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.out, header("Account Details: a"));
    EXPECT_TRUE(result.err.starts_with("\x1b[91m\u2717 Failed to show integration: ")) << result.err;
}

TEST_P(IntegrationsShow, TheIdentifierIsPercentEncodedButTheAtSignStays) {
    service.reply_json("GET", "/connectors/google/integrations/john@example.com", 200,
                       envelope({{"connector", "google"},
                                 {"user_identifier", "john@example.com"},
                                 {"auth_string", ""},
                                 {"auth_scopes", Json::array()}}));
    service.reply_json("GET", "/connectors/google/integrations/a%2Fb%20c%25", 200,
                       envelope({{"connector", "google"},
                                 {"user_identifier", "a/b c%"},
                                 {"auth_string", ""},
                                 {"auth_scopes", Json::array()}}));
    const CliResult email = mivo({"integrations", "show", "google", "john@example.com"});
    EXPECT_EQ(email.exit_code, 0) << email.err;
    EXPECT_TRUE(email.out.starts_with(header("Account Details: john@example.com")));
    const CliResult odd = mivo({"integrations", "show", "google", "a/b c%"});
    EXPECT_EQ(odd.exit_code, 0) << odd.err;
    EXPECT_TRUE(odd.out.starts_with(header("Account Details: a/b c%")));
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /connectors/google/integrations/john@example.com",
                                                "GET /connectors/google/integrations/a%2Fb%20c%25"}));
}

MIVO_EVERY_RUNNER(IntegrationsShow);

}  // namespace
}  // namespace mivo_test
