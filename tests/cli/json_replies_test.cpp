// JSON from outside the program through the binary: integers beyond 64 bits, lone surrogate escapes, NUL
// bytes and more values than the reader takes, in replies and in the session file, and a run whose
// memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_lines.hpp"
#include "support/integrations_session.hpp"
#include "support/session_file.hpp"

namespace mivo_test {
namespace {

std::string user_reply(const std::string& integrations) {
    return R"({"success": true, "data": {"id": "u-1", "identifier": "alice", "integrations": )" +
           integrations + "}}";
}

// What `mivo integrations show github` writes when it finds `count` integrations.
std::string github_view(int count, const std::string& table) {
    return header("Integrations for github") + info("Found " + std::to_string(count) + " integration(s)") +
           "\n" + table;
}

// Whether a line of the output is the table row `label | value`, padding aside.
bool has_row(const std::string& out, const std::string& label, const std::string& value) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        const auto bar = line.find(" | ");
        if (bar == std::string::npos || line.substr(bar + 3) != value) continue;
        if (line.substr(0, line.find_last_not_of(' ', bar - 1) + 1) == label) return true;
    }
    return false;
}

class JsonReplies : public IntegrationsCli {
  protected:
    void reply(const std::string& method, const std::string& path, const std::string& body,
               int status = 200) {
        service.reply(method, path, Reply{.status = status, .body = body});
    }
};

TEST_F(JsonReplies, IntegersBeyond64BitsKeepTheirDigits) {
    // The record's id and client_id take them too.
    reply("GET", "/clients/user",
          R"({"success": true, "data": {"id": 123456789012345678901, "client_id": -98765432109876543210,
              "integrations": [{"connector": "github", "user_identifier": 123456789012345678901},
                               {"connector": "github", "user_identifier": -18446744073709551616},
                               {"connector": "github", "user_identifier": [18446744073709551616, 1.5]}]}})");
    const CliResult result = run({"integrations", "show", "github"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, github_view(3,
                                      "User Identifier             | Status      \n"
                                      "------------------------------------------\n"
                                      "123456789012345678901       | Not Selected\n"
                                      "-18446744073709551616       | Not Selected\n"
                                      "[18446744073709551616, 1.5] | Not Selected\n"));
    EXPECT_EQ(result.err, "");
}

TEST_F(JsonReplies, ALoginKeepsTheDigitsOfABigUserId) {
    sign_out();
    reply("POST", "/clients/oauth-token",
          R"({"success": true, "data": {"token": "t-1", "user_id": 123456789012345678901}})");
    const CliResult login = run({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "bob", "pw"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    const auto stored = read_session_file(home.path());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(mivo_cli::parse_json(*stored)["user_id"], "123456789012345678901");
    EXPECT_NE(run({"auth", "status"}).out.find(info("User ID: 123456789012345678901")), std::string::npos);
}

// A lone surrogate escape is JSON; where it is shown, it is written as U+FFFD in a text on its own and
// as its escape in a quoted one, so that what mivo writes stays UTF-8.
TEST_F(JsonReplies, LoneSurrogatesAreShownWithoutBreakingUtf8) {
    reply("GET", "/clients/user",
          user_reply(R"([{"connector": "github", "user_identifier": "a\ud800b", "note": "\udc00"},
                         {"connector": "github", "user_identifier": ["\udfff", "\ud83d\ude00"]},
                         {"connector": "sla\ud800ck", "user_identifier": "c"}])"));
    reply("GET", "/connectors", R"({"github": {"name": "\ud800"}, "sla\ud800ck": {}})");
    reply("GET", "/connectors/github/integrations/a",
          R"({"success": true, "data": {"connector": "git\ud800hub", "user_identifier": "a",
              "auth_string": "", "auth_scopes": ["repo\udfff"]}})");
    reply(
        "POST", "/clients/register-user",
        R"({"success": true, "data": {"id": "u-9", "identifier": "jane\ud800", "secret": "sk-\udc00-end"}})");

    const CliResult connector_view = run({"integrations", "show", "github"});
    EXPECT_EQ(connector_view.exit_code, 0) << connector_view.err;
    EXPECT_EQ(connector_view.out, github_view(2,
                                              "User Identifier | Status      \n"
                                              "------------------------------\n"
                                              "a\ufffdb             | Not Selected\n"
                                              "['\\udfff', '\U0001f600'] | Not Selected\n"));

    const CliResult list = run({"integrations"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_TRUE(has_row(list.out, "github", "2")) << list.out;
    EXPECT_TRUE(has_row(list.out, "sla\ufffdck", "1")) << list.out;

    const CliResult account_view = run({"integrations", "show", "github", "a"});
    EXPECT_EQ(account_view.exit_code, 0) << account_view.err;
    EXPECT_TRUE(has_row(account_view.out, "Connector", "git\ufffdhub")) << account_view.out;
    EXPECT_TRUE(has_row(account_view.out, "Auth Scopes", "repo\ufffd")) << account_view.out;

    const CliResult created = run({"users", "create", "jane"});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    EXPECT_NE(created.out.find(info("Username: jane\ufffd")), std::string::npos) << created.out;
    EXPECT_NE(created.out.find(info("Full secret: sk-\ufffd-end")), std::string::npos) << created.out;

    for (const CliResult* result : {&connector_view, &list, &account_view, &created}) {
        EXPECT_TRUE(mivo_cli::is_valid_utf8(result->out)) << result->out;
        EXPECT_EQ(result->err, "");
    }
}

TEST_F(JsonReplies, AnErrorMessageWithALoneSurrogateIsShownInUtf8) {
    struct Case {
        std::string message;
        std::string shown;
    };
    for (const auto& [message, shown] : std::vector<Case>{
             {R"("bad \ud800")", "bad \ufffd"},
             {R"(["bad \ud800"])", "['bad \\ud800']"},
         }) {
        reply("GET", "/clients/user", R"({"success": false, "error": {"message": )" + message + "}}", 400);
        const CliResult result = run({"integrations", "show", "github"});
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_EQ(result.err, error("Failed to get user info: API error: " + shown)) << message;
    }
}

// JSON's grammar has no bound on a number: one beyond a double is infinity wherever it stands, and no
// reason to refuse the text around it.
TEST_F(JsonReplies, NumbersBeyondADoubleAreInfinity) {
    reply("GET", "/clients/user",
          R"({"success": true, "data": {"id": "u-1", "x": 1e400,
              "integrations": [{"connector": "github", "user_identifier": -1e400},
                               {"connector": "github", "user_identifier": [1e400, 1e-400]}]}})");
    const CliResult connector_view = run({"integrations", "show", "github"});
    EXPECT_EQ(connector_view.exit_code, 0) << connector_view.err;
    EXPECT_EQ(connector_view.out, github_view(2,
                                              "User Identifier | Status      \n"
                                              "------------------------------\n"
                                              "-inf            | Not Selected\n"
                                              "[inf, 0.0]      | Not Selected\n"));

    reply("GET", "/connectors/github/integrations/a",
          R"({"success": true, "data": {"connector": "github", "user_identifier": "a",
              "auth_string": "{\"n\": 1e400}", "auth_scopes": []}})");
    const CliResult account_view = run({"integrations", "show", "github", "a"});
    EXPECT_EQ(account_view.exit_code, 0) << account_view.err;
    EXPECT_TRUE(has_row(account_view.out, "N", "inf")) << account_view.out;

    std::string session = mivo_cli::write_json(stored_session(service.base_url()));
    session.replace(session.find("true"), 4, "1e400");
    session.replace(session.find("\"2020-01-02T03:04:05+00:00\""), 27, "-1e400");
    write_session_file(home.path(), session);
    const CliResult status = run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find(info("Token Expires: -inf")), std::string::npos) << status.out;
}

// A number of a megabyte of digits is read like any other; where the text is malformed after it, the
// error line says what is wrong without quoting it.
TEST_F(JsonReplies, ANumberOfAMegabyteIsReadAndNeverQuoted) {
    const std::string digits(1 << 20, '9');
    const std::string user =
        R"({"success": true, "data": {"id": "u-1", "integrations": [{"connector": "github"}], "x": )";
    reply("GET", "/clients/user", user + digits + "}}");
    const CliResult read = run({"integrations", "show", "github"});
    EXPECT_EQ(read.exit_code, 0) << read.err.substr(0, 200);
    EXPECT_EQ(read.err, "");

    for (const std::string& number : {digits, "1e" + digits, "-" + digits + ".5"}) {
        reply("GET", "/clients/user", user + number + " x}}");
        const CliResult malformed = run({"integrations", "show", "github"});
        EXPECT_EQ(malformed.exit_code, 5);
        EXPECT_TRUE(malformed.err.starts_with(error_start(
            "Failed to get user info: Invalid JSON response from server: [json.exception.parse_error.101]")))
            << malformed.err.substr(0, 200);
        EXPECT_LT(malformed.err.size(), 200u) << malformed.err.substr(0, 200);
    }
}

// A lone surrogate escape that a login reply holds is stored as the same escape, and read back.
TEST_F(JsonReplies, ALoginStoresALoneSurrogateAsItsEscape) {
    sign_out();
    reply("POST", "/clients/oauth-token",
          R"({"success": true, "data": {"token": "t\ud800", "token_type": "\udfff", "user_id": "u\udbff"}})");
    const CliResult login = run({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "bob", "pw"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
    const auto stored = read_session_file(home.path());
    ASSERT_TRUE(stored.has_value());
    for (const char* member :
         {R"("token": "t\ud800")", R"("token_type": "\udfff")", R"("user_id": "u\udbff")"})
        EXPECT_NE(stored->find(member), std::string::npos) << *stored;

    const CliResult status = run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find(info("User ID: u\ufffd")), std::string::npos) << status.out;
    EXPECT_TRUE(mivo_cli::is_valid_utf8(status.out)) << status.out;
}

// A name from the command line goes into a request path byte by byte, whatever it holds.
TEST_F(JsonReplies, ASurrogateInANameIsPercentEncodedInThePath) {
    run({"integrations", "show", "git\xed\xa0\x80hub", "a"});
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /connectors/git%ED%A0%80hub/integrations/a"});
}

// The session file goes through the same reader as a reply.
TEST_F(JsonReplies, ASessionFileWithANulOrTooManyValuesStopsTheRun) {
    const std::string session = mivo_cli::write_json(stored_session(service.base_url()));
    std::string many = "[0";
    for (std::size_t i = 1; i < mivo_cli::JSON_MAX_VALUES; ++i) many += ",0";
    struct Case {
        std::string content;
        std::string error;
    };
    for (const auto& [content, error_text] : std::vector<Case>{
             {session + '\0' + "{}",
              "Unexpected error: Invalid configuration file: parse error at line 10, "
              "column 2: a NUL byte is not JSON text"},
             {std::string(1, '\0'),
              "Unexpected error: Invalid configuration file: parse error at line 1, "
              "column 1: a NUL byte is not JSON text"},
             {many + "]", "Unexpected error: JSON holds more than " +
                              std::to_string(mivo_cli::JSON_MAX_VALUES) + " values"},
         }) {
        write_session_file(home.path(), content);
        const CliResult result = run({"auth", "status"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, error(error_text));
    }
    EXPECT_TRUE(service.requests().empty());
}

// Memory that runs out, at whatever point of the run, ends it with one error line and the command's
// code for a failure, never with a signal. The limits on the run's address space are spread below what the
// same run is measured to take, so that allocations fail at different points of it in any build.
TEST_F(JsonReplies, ARunOutOfMemoryEndsInOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits";
#endif
    // A reply within the limits that takes some hundred megabytes to read and show.
    std::string entries;
    for (std::size_t i = 0; 3 * (i + 1) < mivo_cli::JSON_MAX_VALUES - 10; ++i) {
        if (i > 0) entries += ',';
        entries += R"({"connector": "github", "user_identifier": "account-)" + std::to_string(i) + "\"}";
    }
    reply("GET", "/clients/user", user_reply("[" + entries + "]"));
    const std::vector<std::string> args = {"integrations", "show", "github"};
    const CliResult whole = run(args, CliOptions{.measure_address_space = true});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ASSERT_GT(whole.peak_address_space, 0U);

    // From half the peak to just below it; the runs at once, each in a thread of its own.
    std::vector<std::size_t> limits;
    for (std::size_t eighths = 4; eighths <= 7; ++eighths)
        limits.push_back(whole.peak_address_space / 8 * eighths);
    std::vector<CliResult> results(limits.size());
    {
        std::vector<std::jthread> runs;
        for (std::size_t i = 0; i < limits.size(); ++i) {
            runs.emplace_back(
                [&, i] { results[i] = run(args, CliOptions{.address_space_limit = limits[i]}); });
        }
    }
    int failed = 0;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const CliResult& result = results[i];
        const std::string label = std::to_string(limits[i] >> 20) + " of " +
                                  std::to_string(whole.peak_address_space >> 20) + " MiB: " + result.err;
        EXPECT_FALSE(result.timed_out) << label;
        EXPECT_EQ(result.signal, 0) << label;
        if (result.exit_code == 0) continue;
        ++failed;
        EXPECT_TRUE(result.exit_code == 1 || result.exit_code == 5) << label;
        EXPECT_TRUE(result.err.starts_with(error_start(""))) << label;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label;
    }
    EXPECT_GT(failed, 0) << "no limit made an allocation fail";
}

}  // namespace
}  // namespace mivo_test
