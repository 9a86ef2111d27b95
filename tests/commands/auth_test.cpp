// `mivo auth`, each behaviour run both in this process and as the built binary: usage texts, prompts,
// the session file, exit codes and failed saves.
#include "mivo_cli/commands/auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/constants.hpp"
#include "support/expected_lines.hpp"
#include "support/file_size_limit.hpp"
#include "support/runner.hpp"
#include "support/session_file.hpp"
#include "support/sockets.hpp"

namespace mivo_cli::commands {
namespace {

using mivo_test::CliResult;
using mivo_test::error;
using mivo_test::error_start;
using mivo_test::FakeService;
using mivo_test::header;
using mivo_test::info;
using mivo_test::success;

// Given as the login's first positional; the tests expect it back unchanged as the x-api-key
// header and in the stored session, and masked as "mivo-live-...cdef" (the first ten characters,
// then "...", then the last four).
constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";

// Wraps token fields in the success envelope, whose "data" member is where a login takes its token
// from.
Json token_reply(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

// Every field a login stores; the tests show the "Z" expiry stored and printed as "+00:00" with
// its microseconds kept, and the numeric user_id 7 stored as the text "7".
Json full_token() {
    return Json{{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"},
                {"token_type", "Bearer"},
                {"expires_at", "2030-05-06T07:08:09.123456Z"},
                {"is_revoked", false},
                {"user_id", 7}};
}

// A token whose expiry has an offset and whose user is named by text.
Json offset_token() {
    // Its +02:00 expiry is the one login_success_output expects, printed as "2030-05-06
    // 07:08:09+02:00" with a space in place of the T.
    return Json{{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"},
                {"token_type", "Bearer"},
                {"expires_at", "2030-05-06T07:08:09+02:00"},
                {"is_revoked", false},
                {"user_id", "u-7"}};
}

// Each test gets its own fake service; `home` and `mivo` come from the EveryRunner base, and every
// run in a test shares that home and so its session file.
class Auth : public mivo_test::EveryRunner {
  protected:
    FakeService service;

    // The path the CLI prints after "Session saved to:" and "Config File:".
    std::string session_path() const { return mivo_test::session_file(home.path()).string(); }
    // Tests compare this with a copy taken before a run to show the run left the file as it was,
    // and treat an empty result as no file there.
    std::optional<std::string> session_file() const { return mivo_test::read_session_file(home.path()); }
    void store_session(const std::string& api_url) const {
        mivo_test::write_session(home.path(), mivo_test::stored_session(api_url));
    }
    // Runs that stop during argument parsing must not create this folder.
    bool session_folder_exists() const { return std::filesystem::exists(home.path() / ".mivo"); }

    // All three positionals are given, so a login built from these reads no input and shows no
    // prompt.
    std::vector<std::string> login_args(const std::string& api_url) const {
        return {"auth", "login", "--api-url", api_url, CLIENT_KEY, "alice@example.com", "s3cret"};
    }

    // A successful login's output for a token that expires at 2030-05-06T07:08:09+02:00.
    std::string login_success_output(const std::string& username) const {
        // "Authentication successful!" is expected twice, once right after the reply and once
        // after the saved path.
        return info("Authenticating...") + success("Authentication successful!") +
               info("Logged in as: " + username) + info("Token expires: 2030-05-06 07:08:09+02:00") +
               info("Session saved to: " + session_path()) + success("Authentication successful!");
    }
};
MIVO_EVERY_RUNNER(Auth);

// Runs that end in argument handling: no arguments ends with 3, help with 0 and parse errors with
// 2.
TEST_P(Auth, EndsOfRunBeforeAnyCommandRuns) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_start;
        std::string err_part;
    };
    // An empty out_start or err_part matches any text, since starts_with("") is true and find("")
    // returns 0.
    const std::vector<Case> cases = {
        {{}, 3, "usage: mivo [-h] {auth,integrations,users} ...\n", ""},
        {{"-h"}, 0, "usage: mivo [-h] {auth,integrations,users} ...\n", ""},
        {{"auth", "-h"}, 0, "usage: mivo auth [-h] {login,logout,status} ...\n", ""},
        {{"auth", "login", "--api-url"},
         2,
         "",
         "mivo auth login: error: argument --api-url: expected one argument\n"},
        {{"auth", "login", "k", "u", "s", "surplus"},
         2,
         "",
         "mivo: error: unrecognized arguments: surplus\n"},
        {{"auth", "status", "surplus"}, 2, "", "mivo: error: unrecognized arguments: surplus\n"},
    };
    for (const auto& c : cases) {
        const CliResult result = mivo(c.args);
        // The last argument labels each failure; "surplus" labels two cases, so the full output
        // printed with it tells them apart.
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(result.exit_code, c.code) << label;
        EXPECT_TRUE(result.out.starts_with(c.out_start)) << label << "\n" << result.out;
        EXPECT_NE(result.err.find(c.err_part), std::string::npos) << label << "\n" << result.err;
        // None of these runs may create the session folder.
        EXPECT_FALSE(session_folder_exists()) << label;
    }
    // Checked apart from the cases because only the top-level help lists the command summaries;
    // the integrations line is matched only up to its padding, so its description can change.
    const CliResult help = mivo({"-h"});
    EXPECT_NE(help.out.find("    auth                Authentication commands\n"
                            "    integrations        "),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("    users               User management\n"), std::string::npos) << help.out;
}

TEST_P(Auth, AuthAlonePrintsTheFixedUsageTextAndWritesNothing) {
    // The first pass has no session file, so `before` is empty and must stay empty; the second
    // stores a session first and checks it is left byte for byte.
    for (const bool signed_in : {false, true}) {
        if (signed_in) store_session(service.base_url());
        const auto before = session_file();
        const CliResult result = mivo({"auth"});
        EXPECT_EQ(result.exit_code, EXIT_INVALID_SUBCOMMAND) << signed_in;
        // Unlike the `auth -h` text, this one starts with a blank line and indents its entries by
        // four spaces instead of two.
        EXPECT_EQ(result.out,
                  "\n"
                  "usage: mivo auth [-h] {login,logout,status} ...\n"
                  "\n"
                  "positional arguments:\n"
                  "    {login,logout,status}\n"
                  "\n"
                  "options:\n"
                  "    -h, --help            show this help message and exit\n"
                  "\n")
            << signed_in;
        EXPECT_EQ(result.err, "") << signed_in;
        EXPECT_EQ(session_file(), before) << signed_in;
    }
    // Neither pass sends a request, signed in or not.
    EXPECT_TRUE(service.requests().empty());
}

// An unknown subcommand gets the group's full help on standard output, ending in AUTH_MAIN_EPILOG,
// and the argument error on standard error.
TEST_P(Auth, UnknownSubCommandShowsGroupHelpAndEndsWithThree) {
    const CliResult result = mivo({"auth", "frobnicate"});
    EXPECT_EQ(result.exit_code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(result.out.starts_with("usage: mivo auth [-h] {login,logout,status} ...\n")) << result.out;
    EXPECT_NE(result.out.find("    login               Login with client API key and user credentials\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with(AUTH_MAIN_EPILOG)) << result.out;
    EXPECT_EQ(result.err, error("argument auth_command: invalid choice: 'frobnicate' (choose from "
                                "'login', 'logout', 'status')"));
    // The failed parse leaves no session folder behind.
    EXPECT_FALSE(session_folder_exists());
}

TEST_P(Auth, LoginHelpNamesTheArgumentsAndTheKeyPrefix) {
    const CliResult result = mivo({"auth", "login", "-h"});
    EXPECT_EQ(result.exit_code, 0);
    // The key's expected prefix is shown as "(mivo-live-...)", and AUTH_LOGIN_EPILOG follows a
    // blank line after the options.
    EXPECT_EQ(result.out,
              "usage: mivo auth login [-h] [--api-url API_URL]\n"
              "                       [client_api_key] [username] [user_secret]\n"
              "\n"
              "positional arguments:\n"
              "  client_api_key        Client API key (mivo-live-...)\n"
              "  username              User identifier\n"
              "  user_secret           User secret\n"
              "\n"
              "options:\n"
              "  -h, --help            show this help message and exit\n"
              "  --api-url API_URL     MIVO API base URL\n"
              "\n" +
                  AUTH_LOGIN_EPILOG);
}

TEST_P(Auth, LoginStoresTheSessionAndReportsIt) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));
    // A trailing slash stays in the stored URL but not in the request.
    const CliResult result = mivo(login_args(service.base_url() + "/"));

    // The "Z" of the reply's expiry comes out as "+00:00", the microseconds stay and the T becomes
    // a space.
    EXPECT_EQ(result.exit_code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, info("Authenticating...") + success("Authentication successful!") +
                              info("Logged in as: alice@example.com") +
                              info("Token expires: 2030-05-06 07:08:09.123456+00:00") +
                              info("Session saved to: " + session_path()) +
                              success("Authentication successful!"));
    EXPECT_EQ(result.err, "");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/clients/oauth-token");
    EXPECT_EQ(requests[0].header("x-api-key"), CLIENT_KEY);
    // No Authorization header goes out, as there is no token yet; the client key alone identifies
    // the caller.
    EXPECT_FALSE(requests[0].header("Authorization"));
    // The body is parsed and printed again, so only its members and their values are compared, not
    // its spacing.
    EXPECT_EQ(parse_json(requests[0].body).dump(), R"({"identifier":"alice@example.com","secret":"s3cret"})");

    // The file is indented by two spaces with keys in this order, keeps the trailing slash of the
    // given URL, holds user_id as text and the expiry in "+00:00" form.
    EXPECT_EQ(session_file(),
              "{\n"
              "  \"client_api_key\": \"mivo-live-0123456789abcdef\",\n"
              "  \"api_url\": \"" +
                  service.base_url() +
                  "/\",\n"
                  "  \"username\": \"alice@example.com\",\n"
                  "  \"token\": \"eyJhbGciOiJIUzI1NiJ9.new.sig\",\n"
                  "  \"token_type\": \"Bearer\",\n"
                  "  \"expires_at\": \"2030-05-06T07:08:09.123456+00:00\",\n"
                  "  \"user_id\": \"7\",\n"
                  "  \"is_revoked\": false\n"
                  "}");
}

TEST_P(Auth, StatusShowsWhatTheLoginStored) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(offset_token()));
    // Two trailing slashes: the request still goes to "/clients/oauth-token", while status later
    // shows the URL exactly as it was given.
    const std::string url = service.base_url() + "//";

    CliResult result = mivo(login_args(url));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, login_success_output("alice@example.com"));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/clients/oauth-token");

    result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, 0);
    // Status masks the token to its first four and last four characters, "eyJh" + "..." + ".sig",
    // and shows the expiry as stored, with its T, unlike the login output.
    EXPECT_EQ(result.out, header("Authentication Status") + info("Username: alice@example.com") +
                              info("API URL: " + url) + info("Client API Key: mivo-live-...cdef") +
                              info("Token: eyJh....sig") + info("Token Type: Bearer") +
                              info("Token Expires: 2030-05-06T07:08:09+02:00") + info("User ID: u-7") +
                              info("Config File: " + session_path()) + success("Status check successful!"));
    EXPECT_EQ(result.err, "");
    // Status answers from the file alone; the count is still the login's single request.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_P(Auth, LoginAsksOnlyForWhatIsMissing) {
    struct Case {
        std::string name;
        std::vector<std::string> values;  // positionals after the URL
        std::string input;
        std::string prompts_out;  // visible prompts, on standard output
        std::string prompts_err;  // hidden prompts, on standard error
        std::string key;
    };
    // Prompts come in the order key, username, secret; the key and secret prompts run together on
    // standard error because the username prompt goes to standard output. Empty positionals count
    // as missing, and "  alice " typed is trimmed to "alice".
    const std::vector<Case> cases = {
        {"all given", {CLIENT_KEY, "alice", "s3cret"}, "", "", "", CLIENT_KEY},
        {"key given",
         {CLIENT_KEY},
         "alice\ns3cret\n",
         "Username (User Identifier): ",
         "User Secret: ",
         CLIENT_KEY},
        {"key and user given", {CLIENT_KEY, "alice"}, "s3cret\n", "", "User Secret: ", CLIENT_KEY},
        {"none given",
         {},
         "mivo-live-typed-key\n  alice \ns3cret\n",
         "Username (User Identifier): ",
         "Client API Key: User Secret: ",
         "mivo-live-typed-key"},
        {"empty values",
         {"", "", ""},
         "mivo-live-typed-key\nalice\ns3cret\n",
         "Username (User Identifier): ",
         "Client API Key: User Secret: ",
         "mivo-live-typed-key"},
    };
    // A single registered reply answers the request of every case in the loop.
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(offset_token()));
    for (const auto& c : cases) {
        std::vector<std::string> args = {"auth", "login", "--api-url", service.base_url()};
        args.insert(args.end(), c.values.begin(), c.values.end());
        // Counting earlier requests first lets each case check only the one request it sent.
        const std::size_t sent_before = service.requests().size();

        const CliResult result = mivo(args, c.input);

        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.out, c.prompts_out + login_success_output("alice")) << c.name;
        EXPECT_EQ(result.err, c.prompts_err) << c.name;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), sent_before + 1) << c.name;
        EXPECT_EQ(requests.back().header("x-api-key"), c.key) << c.name;
        EXPECT_EQ(parse_json(requests.back().body).dump(), R"({"identifier":"alice","secret":"s3cret"})")
            << c.name;
        // A typed key is stored just as it was sent.
        EXPECT_EQ(parse_json(*session_file())["client_api_key"], c.key) << c.name;
    }
}

TEST_P(Auth, LoginThatGetsNoAnswerSendsNothing) {
    struct Case {
        std::string name;
        std::string input;
        int code;
        std::string err;
    };
    // An empty or blank answer ends with 2 and "Input is required"; input that runs out before the
    // username is read ends with 1 and an EOF message. The username prompt goes to standard
    // output, so it never shows in these expected errors.
    const std::vector<Case> cases = {
        {"empty key", "\n", 2, "Client API Key: " + error("Authentication failed: Input is required")},
        {"blank user", "k\n   \n", 2, "Client API Key: " + error("Authentication failed: Input is required")},
        {"empty secret", "k\nalice\n\n", 2,
         "Client API Key: User Secret: " + error("Authentication failed: Input is required")},
        {"end of input", "k\n", 1, "Client API Key: " + error("Login failed: EOF when reading a line")},
    };
    // A session stored first shows that an unanswered login leaves the existing file as it is.
    store_session(service.base_url());
    const auto before = session_file();
    for (const auto& c : cases) {
        const CliResult result = mivo({"auth", "login", "--api-url", service.base_url()}, c.input);
        EXPECT_EQ(result.exit_code, c.code) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        // None of these runs reaches the request, so "Authenticating" never appears.
        EXPECT_EQ(result.out.find("Authenticating"), std::string::npos) << c.name;
        EXPECT_EQ(session_file(), before) << c.name;
    }
    // No case sends a request.
    EXPECT_TRUE(service.requests().empty());
}

// JSON text holds UTF-8 only: a value with any other byte (the service's address too) is refused by name,
// whether given or typed, and before anything further is asked or sent. The value itself is not shown.
TEST_P(Auth, LoginRefusesAValueThatIsNotUtf8AndSendsNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> values;  // positionals after the URL
        std::string input;
        std::string prompts_out;
        std::string prompts_err;
        std::string refused;
        // Appended to the service URL; only the URL case sets it.
        std::string url_tail = "";
    };
    // Each value holds bytes the CLI must reject as not UTF-8. For typed values the refusal comes
    // right after that line is read, so later prompts never show: "key typed" prints only "Client
    // API Key: " and no username prompt.
    const std::vector<Case> cases = {
        {"key given", {"mivo-live-k\xffy", "bob", "pw"}, "", "", "", "Client API key"},
        {"user given", {CLIENT_KEY, "b\xc3ob", "pw"}, "", "", "", "User identifier"},
        {"secret given", {CLIENT_KEY, "bob", "p\xed\xa0\x80w"}, "", "", "", "User secret"},
        {"key typed", {}, "k\x80y\nbob\npw\n", "", "Client API Key: ", "Client API key"},
        {"user typed",
         {CLIENT_KEY},
         "\xc0\xafob\npw\n",
         "Username (User Identifier): ",
         "",
         "User identifier"},
        {"secret typed", {CLIENT_KEY, "bob"}, "p\xf4\x90\x80\x80w\n", "", "User Secret: ", "User secret"},
        {"URL given", {CLIENT_KEY, "bob", "pw"}, "", "", "", "API URL", "/\xed\xa0\x80"},
    };
    store_session(service.base_url());
    const auto before = session_file();
    for (const auto& c : cases) {
        std::vector<std::string> args = {"auth", "login", "--api-url", service.base_url() + c.url_tail};
        args.insert(args.end(), c.values.begin(), c.values.end());
        const CliResult result = mivo(args, c.input);
        // The refusal is an authentication error, and standard output holds only the prompts, so
        // "Authenticating..." is never printed.
        EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR) << c.name;
        EXPECT_EQ(result.out, c.prompts_out) << c.name;
        EXPECT_EQ(result.err,
                  c.prompts_err + error("Authentication failed: " + c.refused + " is not UTF-8 text"))
            << c.name;
        EXPECT_EQ(session_file(), before) << c.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

// curl takes a header with a blank value for one to remove; the key goes out whatever it holds. Blanks
// around a header's value are not part of it, so a blank key reaches the service as an empty one.
TEST_P(Auth, ABlankClientKeyIsStillSent) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));
    // Each key is stored as given, spaces and tabs included, yet both requests carry it as an
    // empty header value.
    for (const std::string key : {" ", "\t", "  \t "}) {
        const std::size_t sent_before = service.requests().size();
        const CliResult login = mivo({"auth", "login", "--api-url", service.base_url(), key, "bob", "pw"});
        EXPECT_EQ(login.exit_code, 0) << login.err;
        EXPECT_EQ(parse_json(*session_file())["client_api_key"], key);
        // The stored key goes out with a signed-in request too.
        mivo({"users", "create", "carol"});
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), sent_before + 2);
        // The first request is the login's and the second the user creation's.
        for (const auto& request : {requests.at(sent_before), requests.at(sent_before + 1)}) {
            EXPECT_EQ(request.header("x-api-key"), std::optional<std::string>("")) << request.path;
        }
    }
}

// A given --api-url wins over the stored session's URL: the stored service gets nothing and the
// file then names the new URL and token.
TEST_P(Auth, LoginGoesToTheGivenUrlAndReplacesTheStoredSession) {
    FakeService stored_service;
    store_session(stored_service.base_url());
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));

    EXPECT_EQ(mivo(login_args(service.base_url())).exit_code, EXIT_SUCCESS);

    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(stored_service.requests().empty());
    const Json stored = parse_json(*session_file());
    EXPECT_EQ(stored["api_url"], service.base_url());
    EXPECT_EQ(stored["token"], "eyJhbGciOiJIUzI1NiJ9.new.sig");
}

// A reply holding only a token still yields a full session: expiry at the local time of the login
// with no offset, "Bearer", an empty user_id and is_revoked false.
TEST_P(Auth, TokenWithoutExpiryStoresTheLocalTimeOfTheLogin) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply({{"token", "t0123456789"}}));
    // Taken before the run, so the stored expiry, compared through to_iso, cannot be earlier.
    const DateTime before = DateTime::now_local();
    const CliResult result = mivo(login_args(service.base_url()));
    ASSERT_EQ(result.exit_code, EXIT_SUCCESS) << result.err;

    const Json stored = parse_json(*session_file());
    const std::string expires = stored["expires_at"].get<std::string>();
    const DateTime parsed = DateTime::parse(expires);
    EXPECT_FALSE(parsed.utc_offset_minutes);
    EXPECT_GE(parsed.to_iso(), before.to_iso());
    std::string shown = expires;
    // Index 10 is the T right after the ten-character date (for example "2030-05-06"); login
    // output prints a space there.
    shown[10] = ' ';
    EXPECT_NE(result.out.find(info("Token expires: " + shown)), std::string::npos) << result.out;
    EXPECT_EQ(stored["token_type"], "Bearer");
    EXPECT_EQ(stored["user_id"], "");
    EXPECT_EQ(stored["is_revoked"], false);
}

TEST_P(Auth, FailedLoginEndsWithTwoAndKeepsTheStoredSession) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string err_start;
    };
    // A service error passes its message through; a reply with no data or empty data gets the
    // general credentials message; data without a token is only checked for the prefix; a body
    // that is not JSON is named as such.
    const std::vector<Case> cases = {
        {"error reply", 401, R"({"success": false, "error": {"message": "Invalid credentials"}})",
         "Authentication failed: API error: Invalid credentials"},
        {"empty data", 200, R"({"success": true, "data": {}})",
         "Authentication failed: Authentication error. Please check your credentials and try again."},
        {"no data", 200, R"({"success": true})",
         "Authentication failed: Authentication error. Please check your credentials and try again."},
        {"data without token", 200, R"({"success": true, "data": {"token_type": "Bearer"}})",
         "Authentication failed: "},
        {"not json", 200, "<html>", "Authentication failed: Invalid JSON response from server: "},
    };
    // Never contacted: each login gives its own --api-url, and the file only shows whether a
    // failed login touched it.
    store_session("http://127.0.0.1:1");
    const auto before = session_file();
    for (const auto& c : cases) {
        // A new service per case answers with just that case's status and body.
        FakeService failing;
        failing.reply("POST", "/clients/oauth-token", {.status = c.status, .body = c.body});
        const CliResult result = mivo(login_args(failing.base_url()));
        EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR) << c.name;
        EXPECT_EQ(result.out, info("Authenticating...")) << c.name;
        EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << c.name << ": " << result.err;
        // One newline means the whole error is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
        EXPECT_EQ(session_file(), before) << c.name;
    }
}

TEST_P(Auth, UnreachableServiceFailsTheLogin) {
    // Its base URL is expected to fail to connect, and the error names that URL.
    const mivo_test::RefusedPort refused;
    const std::string url = refused.base_url();
    const CliResult result = mivo(login_args(url));
    EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR);
    EXPECT_TRUE(result.err.starts_with(error_start("Authentication failed: Failed to connect to " + url)))
        << result.err;
    // With no session stored before, the failed login must not create one.
    EXPECT_FALSE(session_file());
}

TEST_P(Auth, LoginWhoseSessionCannotBeSavedKeepsTheOldFile) {
    store_session("http://127.0.0.1:1");
    const auto before = session_file();
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));
    // Declared outside the block so the file size limit ends before the checks read any file.
    CliResult result;
    {
        // Large enough for nothing the run writes but the new session file.
        const mivo_test::FileSizeLimit limit(16);
        result = mivo(login_args(service.base_url()));
    }
    EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR);
    EXPECT_EQ(result.out, info("Authenticating..."));
    EXPECT_TRUE(result.err.starts_with(error_start("Authentication failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(session_file(), before);
    // Only config.json may remain in the folder, so a failed save leaves no other file next to it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / ".mivo"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"});
}

TEST_P(Auth, StatusShowsTheStoredSessionMasked) {
    store_session("http://127.0.0.1:8000/");
    const CliResult result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, EXIT_SUCCESS);
    // The stored session's values are masked in the same way as after a login, and the URL keeps
    // its trailing slash.
    EXPECT_EQ(result.out, header("Authentication Status") + info("Username: alice@example.com") +
                              info("API URL: http://127.0.0.1:8000/") +
                              info("Client API Key: mivo-live-...cdef") + info("Token: eyJh...ture") +
                              info("Token Type: Bearer") + info("Token Expires: 2020-01-02T03:04:05+00:00") +
                              info("User ID: 42") + info("Config File: " + session_path()) +
                              success("Status check successful!"));
    EXPECT_EQ(result.err, "");
}

// Values edited by hand to other JSON types are shown as display text: the number 42 as "42" and
// null as "None".
TEST_P(Auth, StatusShowsHandEditedValuesByTheirDisplayText) {
    Json session = mivo_test::stored_session("http://127.0.0.1:8000");
    session["user_id"] = 42;
    session["token_type"] = nullptr;
    mivo_test::write_session(home.path(), session);
    const CliResult result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, EXIT_SUCCESS);
    EXPECT_NE(result.out.find(info("Token Type: None") + info("Token Expires: 2020-01-02T03:04:05+00:00") +
                              info("User ID: 42")),
              std::string::npos)
        << result.out;
}

// With no session file, both commands end with EXIT_AUTH_ERROR, print the login hint and the
// not-authenticated error, and create no file.
TEST_P(Auth, StatusAndLogoutNeedASession) {
    for (const std::string command : {"status", "logout"}) {
        const CliResult result = mivo({"auth", command});
        EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR) << command;
        EXPECT_EQ(result.out, mivo_test::LOGIN_HINT) << command;
        EXPECT_EQ(result.err, mivo_test::NOT_AUTHENTICATED_ERR) << command;
        EXPECT_EQ(session_file(), std::nullopt) << command;
    }
}

// Logout writes an empty object rather than deleting the file, and "{}" then counts as no session
// for both commands.
TEST_P(Auth, LogoutClearsTheSessionAndStatusThenAsksForALogin) {
    store_session("http://127.0.0.1:8000");
    CliResult result = mivo({"auth", "logout"});
    EXPECT_EQ(result.exit_code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, success("Successfully logged out"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(session_file(), "{}");

    for (const std::string command : {"status", "logout"}) {
        result = mivo({"auth", command});
        EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR) << command;
        EXPECT_EQ(result.out, mivo_test::LOGIN_HINT) << command;
        EXPECT_EQ(result.err, mivo_test::NOT_AUTHENTICATED_ERR) << command;
        EXPECT_EQ(session_file(), "{}") << command;
    }
}

// A one-byte limit makes writing the cleared file fail; this ends with EXIT_GENERAL_ERROR, not the
// auth error, and the session stays.
TEST_P(Auth, LogoutThatCannotWriteKeepsTheSession) {
    store_session("http://127.0.0.1:8000");
    const auto before = session_file();
    CliResult result;
    {
        const mivo_test::FileSizeLimit limit(1);
        result = mivo({"auth", "logout"});
    }
    EXPECT_EQ(result.exit_code, EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(error_start("Logout failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(session_file(), before);
}

TEST_P(Auth, BadSessionFileStopsEveryCommand) {
    struct Case {
        std::string name;
        std::string content;
        std::string err_start;
    };
    // A login writes eight keys; with is_revoked removed, the seven left are still refused as an
    // invalid file.
    Json seven_keys = mivo_test::stored_session("http://127.0.0.1:1");
    seven_keys.erase("is_revoked");
    // For the not-UTF-8 content only the "Unexpected error: " lead-in is checked.
    const std::vector<Case> cases = {
        {"not json", "{\"client_api_key\": ", "Unexpected error: Invalid configuration file: "},
        {"not an object", "[1, 2]", "Unexpected error: Invalid configuration file: "},
        {"seven keys", write_json(seven_keys), "Unexpected error: Invalid configuration file: "},
        {"not utf-8", "{\"a\xff\": 1}", "Unexpected error: "},
    };
    const std::vector<std::vector<std::string>> commands = {
        login_args(service.base_url()),
        {"auth", "logout"},
        {"auth", "status"},
        {"users", "create", "bob"},
    };
    // Each bad file must stop every command, login included, with exit 1, nothing on standard
    // output and a one-line error.
    for (const auto& c : cases) {
        mivo_test::write_session_file(home.path(), c.content);
        for (const auto& args : commands) {
            const CliResult result = mivo(args);
            const std::string label = c.name + ": " + args[0] + " " + args[1];
            EXPECT_EQ(result.exit_code, 1) << label;
            EXPECT_EQ(result.out, "") << label;
            EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << label << "\n" << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label;
            // Login would replace the file on success, yet here it leaves even a broken file
            // unchanged.
            EXPECT_EQ(session_file(), c.content) << label;
        }
    }
    // No command gets as far as a request.
    EXPECT_TRUE(service.requests().empty());
}

TEST_P(Auth, SessionFolderThatIsAFileStopsTheLogin) {
    // A plain file where the session folder should be stops the login with exit 1 before anything
    // is sent.
    std::ofstream(home.path() / ".mivo") << "not a folder";
    const CliResult result = mivo(login_args(service.base_url()));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(error_start("Unexpected error: "))) << result.err;
    EXPECT_TRUE(service.requests().empty());
}

// What a request refused for its URL prints after the command's own lead-in.
std::string refused_url(const std::string& shown_url) {
    // The URL passed in includes the request path, so callers append the path of the refused
    // request.
    return "Request failed: only http:// and https:// URLs are allowed: " + shown_url;
}

TEST_P(Auth, LoginRefusesAnApiUrlWithoutHttpSchemeAndSendsNothing) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    struct Case {
        std::string url;
        std::string shown;
    };
    // Refused: no scheme, credentials with no scheme (password shown as "***"), "//" alone,
    // "http:" with fewer than two slashes, another scheme, a leading blank and an empty URL.
    const std::vector<Case> cases = {
        {address, address},
        {"alice:pa55@" + address, "alice:***@" + address},
        {"//" + address, "//" + address},
        {"http:" + address, "http:" + address},
        {"http:/" + address, "http:/" + address},
        {"ftp://" + address, "ftp://" + address},
        {" http://" + address, " http://" + address},
        {"", ""},
    };
    store_session(service.base_url());
    const auto before = session_file();
    for (const auto& c : cases) {
        const CliResult result = mivo(login_args(c.url));
        // The refusal comes after "Authenticating..." is printed and ends with 2, the file is left
        // as it was and nothing is sent.
        EXPECT_EQ(result.exit_code, 2) << c.url;
        EXPECT_EQ(result.out, info("Authenticating...")) << c.url;
        EXPECT_EQ(result.err,
                  error("Authentication failed: " + refused_url(c.shown + "/clients/oauth-token")))
            << c.url;
        EXPECT_EQ(session_file(), before) << c.url;
    }
    EXPECT_TRUE(service.requests().empty());
}

// Any letter case of "http" is accepted, and the URL is stored with the case as written; both
// logins reach the service.
TEST_P(Auth, TheSchemeOfTheApiUrlMayBeWrittenInAnyCase) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(offset_token()));
    for (const std::string scheme : {"HTTP://", "hTtP://"}) {
        const std::string url = scheme + "127.0.0.1:" + std::to_string(service.port());
        const CliResult result = mivo(login_args(url));
        EXPECT_EQ(result.exit_code, 0) << url << result.err;
        EXPECT_EQ(Json::parse(session_file().value()).at("api_url"), url);
    }
    EXPECT_EQ(service.requests().size(), 2u);
}

// A stored URL without a scheme fails signed-in commands with exit 5, each naming the path it
// would have requested, and nothing is sent.
TEST_P(Auth, AStoredApiUrlWithoutSchemeFailsBeforeSending) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    store_session(address);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"integrations", "list"}, "Failed to get user info: " + refused_url(address + "/clients/user")},
        {{"users", "create", "bob"},
         "Failed to create user: " + refused_url(address + "/clients/register-user")},
    };
    for (const auto& c : cases) {
        const CliResult result = mivo(c.args);
        EXPECT_EQ(result.exit_code, 5) << c.args[0];
        EXPECT_EQ(result.err, error(c.err)) << c.args[0];
    }
    EXPECT_TRUE(service.requests().empty());
}

// The URL is stored with its password as given; status and integrations show it as "***", the
// percent-encoded "pa55%40word" included.
TEST_P(Auth, APasswordInTheApiUrlIsShownMasked) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    const std::string url = "http://alice:pa55%40word@" + address + "/";
    const std::string shown = "http://alice:***@" + address + "/";
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(offset_token()));
    service.reply_json("GET", "/clients/user", 200, Json{{"success", true}, {"data", {{"id", "u-7"}}}});
    service.reply_json("GET", "/connectors", 200, Json{{"github", Json::object()}});

    CliResult result = mivo(login_args(url));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(session_file().value()).at("api_url"), url);  // stored and used as given

    result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(info("API URL: " + shown)), std::string::npos) << result.out;

    result = mivo({"integrations", "list"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(info("API URL: " + shown)), std::string::npos) << result.out;
    // Three requests: the login's, then two for integrations list, while status sends none.
    EXPECT_EQ(service.requests().size(), 3u);

    const mivo_test::RefusedPort refused;
    const std::string closed = "127.0.0.1:" + std::to_string(refused.port());
    // On a connection failure the password is masked in the error as well, and no trace of "pa55"
    // remains in it.
    result = mivo(login_args("http://alice:pa55@" + closed));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(result.err.starts_with(
        error_start("Authentication failed: Failed to connect to http://alice:***@" + closed + ": ")))
        << result.err;
    EXPECT_EQ(result.err.find("pa55"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace mivo_cli::commands
