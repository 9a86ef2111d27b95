// `mivo auth` through the built binary: prompts on real streams, the session file, exit codes,
// interrupts and failed saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/file_size_limit.hpp"
#include "support/session_file.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

using mivo_cli::Json;
using mivo_test::CliResult;
using mivo_test::error_line;
using mivo_test::error_start;
using mivo_test::FakeService;
using mivo_test::header_lines;
using mivo_test::info_line;
using mivo_test::success_line;

constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";

const std::string AUTH_USAGE_OUTPUT =
    "\n"
    "usage: mivo auth [-h] {login,logout,status} ...\n"
    "\n"
    "positional arguments:\n"
    "    {login,logout,status}\n"
    "\n"
    "options:\n"
    "    -h, --help            show this help message and exit\n"
    "\n";

Json token_reply() {
    return Json{{"success", true},
                {"data",
                 {{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"},
                  {"token_type", "Bearer"},
                  {"expires_at", "2030-05-06T07:08:09+02:00"},
                  {"is_revoked", false},
                  {"user_id", "u-7"}}}};
}

// Options for a run with this HOME and standard input.
mivo_test::CliOptions run_options(const std::filesystem::path& home, const std::string& input = "") {
    mivo_test::CliOptions options;
    options.home = home;
    options.input = input;
    return options;
}

class AuthCli : public ::testing::Test {
  protected:
    mivo_test::TempDir home;
    FakeService service;

    CliResult mivo(const std::vector<std::string>& args, const std::string& input = "") const {
        return mivo_test::run_mivo(args, run_options(home.path(), input));
    }
    std::optional<std::string> session_file() const { return mivo_test::read_session_file(home.path()); }
    std::string session_path() const { return mivo_test::session_file(home.path()).string(); }
    void store_session() const {
        mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url()));
    }

    std::string login_success_output(const std::string& username) const {
        return info_line("Authenticating...") + success_line("Authentication successful!") +
               info_line("Logged in as: " + username) +
               info_line("Token expires: 2030-05-06 07:08:09+02:00") +
               info_line("Session saved to: " + session_path()) + success_line("Authentication successful!");
    }
};

TEST_F(AuthCli, EndsOfRunBeforeAnyCommandRuns) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_start;
        std::string err_part;
    };
    const std::vector<Case> cases = {
        {{}, 3, "usage: mivo [-h] {auth,integrations,users} ...\n", ""},
        {{"-h"}, 0, "usage: mivo [-h] {auth,integrations,users} ...\n", ""},
        {{"auth", "-h"}, 0, "usage: mivo auth [-h] {login,logout,status} ...\n", ""},
        {{"auth", "frobnicate"},
         3,
         "usage: mivo auth [-h] {login,logout,status} ...\n",
         error_line("argument auth_command: invalid choice: 'frobnicate' (choose from 'login', 'logout', "
                    "'status')")},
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
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(result.exit_code, c.code) << label;
        EXPECT_TRUE(result.out.starts_with(c.out_start)) << label << "\n" << result.out;
        EXPECT_NE(result.err.find(c.err_part), std::string::npos) << label << "\n" << result.err;
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo")) << label;
    }
    const CliResult help = mivo({"-h"});
    EXPECT_NE(help.out.find("    auth                Authentication commands\n"
                            "    integrations        "),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("    users               User management\n"), std::string::npos) << help.out;
}

TEST_F(AuthCli, AuthAlonePrintsTheUsageTextAndWritesNothing) {
    store_session();
    const auto before = session_file();
    const CliResult result = mivo({"auth"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, AUTH_USAGE_OUTPUT);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(session_file(), before);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, LoginAsksOnlyForWhatIsMissing) {
    struct Case {
        std::string name;
        std::vector<std::string> values;  // positionals after the URL
        std::string input;
        std::string prompts_out;  // visible prompts, on standard output
        std::string prompts_err;  // hidden prompts, on standard error
        std::string key;
    };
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
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"auth", "login", "--api-url", service.base_url()};
        args.insert(args.end(), c.values.begin(), c.values.end());
        const std::size_t sent_before = service.requests().size();

        const CliResult result = mivo(args, c.input);

        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.out, c.prompts_out + login_success_output("alice")) << c.name;
        EXPECT_EQ(result.err, c.prompts_err) << c.name;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), sent_before + 1) << c.name;
        EXPECT_EQ(requests.back().header("x-api-key"), c.key) << c.name;
        EXPECT_EQ(mivo_cli::parse_json(requests.back().body).dump(),
                  R"({"identifier":"alice","secret":"s3cret"})")
            << c.name;
        EXPECT_EQ(mivo_cli::parse_json(*session_file())["client_api_key"], c.key) << c.name;
    }
}

TEST_F(AuthCli, LoginThatGetsNoAnswerSendsNothing) {
    struct Case {
        std::string name;
        std::string input;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"empty key", "\n", 2, "Client API Key: " + error_line("Authentication failed: Input is required")},
        {"blank user", "k\n   \n", 2,
         "Client API Key: " + error_line("Authentication failed: Input is required")},
        {"empty secret", "k\nalice\n\n", 2,
         "Client API Key: User Secret: " + error_line("Authentication failed: Input is required")},
        {"end of input", "k\n", 1, "Client API Key: " + error_line("Login failed: EOF when reading a line")},
    };
    store_session();
    const auto before = session_file();
    for (const auto& c : cases) {
        const CliResult result = mivo({"auth", "login", "--api-url", service.base_url()}, c.input);
        EXPECT_EQ(result.exit_code, c.code) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.out.find("Authenticating"), std::string::npos) << c.name;
        EXPECT_EQ(session_file(), before) << c.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, LoginStatusLogoutRoundTrip) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply());
    const std::string url = service.base_url() + "//";

    CliResult result = mivo({"auth", "login", "--api-url", url, CLIENT_KEY, "alice@example.com", "s3cret"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, login_success_output("alice@example.com"));
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/clients/oauth-token");
    EXPECT_FALSE(service.requests()[0].header("Authorization"));
    EXPECT_EQ(session_file(),
              "{\n"
              "  \"client_api_key\": \"mivo-live-0123456789abcdef\",\n"
              "  \"api_url\": \"" +
                  url +
                  "\",\n"
                  "  \"username\": \"alice@example.com\",\n"
                  "  \"token\": \"eyJhbGciOiJIUzI1NiJ9.new.sig\",\n"
                  "  \"token_type\": \"Bearer\",\n"
                  "  \"expires_at\": \"2030-05-06T07:08:09+02:00\",\n"
                  "  \"user_id\": \"u-7\",\n"
                  "  \"is_revoked\": false\n"
                  "}");

    result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, header_lines("Authentication Status") + info_line("Username: alice@example.com") +
                              info_line("API URL: " + url) + info_line("Client API Key: mivo-live-...cdef") +
                              info_line("Token: eyJh....sig") + info_line("Token Type: Bearer") +
                              info_line("Token Expires: 2030-05-06T07:08:09+02:00") +
                              info_line("User ID: u-7") + info_line("Config File: " + session_path()) +
                              success_line("Status check successful!"));
    EXPECT_EQ(result.err, "");

    result = mivo({"auth", "logout"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, success_line("Successfully logged out"));
    EXPECT_EQ(session_file(), "{}");

    for (const std::string command : {"status", "logout"}) {
        result = mivo({"auth", command});
        EXPECT_EQ(result.exit_code, 2) << command;
        EXPECT_EQ(result.out, mivo_test::not_authenticated_out()) << command;
        EXPECT_EQ(result.err, mivo_test::not_authenticated_err()) << command;
    }
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(AuthCli, FailedLoginEndsWithTwoAndKeepsTheSession) {
    service.reply_json("POST", "/clients/oauth-token", 401,
                       Json{{"success", false}, {"error", {{"message", "Invalid credentials"}}}});
    store_session();
    const auto before = session_file();
    const CliResult result =
        mivo({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "wrong"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, info_line("Authenticating..."));
    EXPECT_EQ(result.err, error_line("Authentication failed: API error: Invalid credentials"));
    EXPECT_EQ(session_file(), before);
}

TEST_F(AuthCli, LoginWhoseSessionCannotBeSavedKeepsTheOldFile) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply());
    store_session();
    const auto before = session_file();
    CliResult result;
    {
        // Large enough for nothing the child writes but the new session file.
        const mivo_test::FileSizeLimit limit(16);
        result = mivo({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "s3cret"});
    }
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, info_line("Authenticating..."));
    EXPECT_TRUE(result.err.starts_with(error_start("Authentication failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(session_file(), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / ".mivo"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"});
}

TEST_F(AuthCli, BadSessionFileStopsEveryCommand) {
    struct Case {
        std::string name;
        std::string content;
        std::string err_start;
    };
    Json seven_keys = mivo_test::stored_session("http://127.0.0.1:1");
    seven_keys.erase("is_revoked");
    const std::vector<Case> cases = {
        {"not json", "{\"client_api_key\": ", "Unexpected error: Invalid configuration file: "},
        {"not an object", "[1, 2]", "Unexpected error: Invalid configuration file: "},
        {"seven keys", mivo_cli::write_json(seven_keys), "Unexpected error: Invalid configuration file: "},
        {"not utf-8", "{\"a\xff\": 1}", "Unexpected error: "},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "s3cret"},
        {"auth", "logout"},
        {"auth", "status"},
        {"users", "create", "bob"},
    };
    for (const auto& c : cases) {
        mivo_test::write_session_file(home.path(), c.content);
        for (const auto& args : commands) {
            const CliResult result = mivo(args);
            const std::string label = c.name + ": " + args[0] + " " + args[1];
            EXPECT_EQ(result.exit_code, 1) << label;
            EXPECT_EQ(result.out, "") << label;
            EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << label << "\n" << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label;
            EXPECT_EQ(session_file(), c.content) << label;
        }
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, SessionFolderThatIsAFileStopsTheLogin) {
    std::ofstream(home.path() / ".mivo") << "not a folder";
    const CliResult result =
        mivo({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "s3cret"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(error_start("Unexpected error: "))) << result.err;
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, InterruptWhileTheLoginWaitsEndsPromptly) {
    service.reply("POST", "/clients/oauth-token",
                  {.body = token_reply().dump(), .delay = std::chrono::milliseconds(15000)});
    const auto start = std::chrono::steady_clock::now();
    mivo_test::CliOptions options = run_options(home.path());
    options.timeout = std::chrono::milliseconds(10000);
    options.interrupt_when = "Authenticating...";
    const CliResult result = mivo_test::run_mivo(
        {"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "s3cret"}, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, info_line("Authenticating..."));
    EXPECT_EQ(result.err, error_line("Operation cancelled by user"));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(session_file(), std::nullopt);
}

// What a request refused for its URL prints after the command's own lead-in.
std::string refused_url(const std::string& shown_url) {
    return "Request failed: only http:// and https:// URLs are allowed: " + shown_url;
}

TEST_F(AuthCli, LoginRefusesAnApiUrlWithoutHttpSchemeAndSendsNothing) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    struct Case {
        std::string url;
        std::string shown;
    };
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
    store_session();
    const auto before = session_file();
    for (const auto& c : cases) {
        const CliResult result = mivo({"auth", "login", "--api-url", c.url, CLIENT_KEY, "alice", "s3cret"});
        EXPECT_EQ(result.exit_code, 2) << c.url;
        EXPECT_EQ(result.out, info_line("Authenticating...")) << c.url;
        EXPECT_EQ(result.err,
                  error_line("Authentication failed: " + refused_url(c.shown + "/clients/oauth-token")))
            << c.url;
        EXPECT_EQ(session_file(), before) << c.url;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, TheSchemeOfTheApiUrlMayBeWrittenInAnyCase) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply());
    for (const std::string scheme : {"HTTP://", "hTtP://"}) {
        const std::string url = scheme + "127.0.0.1:" + std::to_string(service.port());
        const CliResult result = mivo({"auth", "login", "--api-url", url, CLIENT_KEY, "alice", "s3cret"});
        EXPECT_EQ(result.exit_code, 0) << url << result.err;
        EXPECT_EQ(Json::parse(session_file().value()).at("api_url"), url);
    }
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(AuthCli, AStoredApiUrlWithoutSchemeFailsBeforeSending) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    mivo_test::write_session(home.path(), mivo_test::stored_session(address));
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
        EXPECT_EQ(result.err, error_line(c.err)) << c.args[0];
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCli, APasswordInTheApiUrlIsShownMasked) {
    const std::string address = "127.0.0.1:" + std::to_string(service.port());
    const std::string url = "http://alice:pa55%40word@" + address + "/";
    const std::string shown = "http://alice:***@" + address + "/";
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply());
    service.reply_json("GET", "/clients/user", 200, Json{{"success", true}, {"data", {{"id", "u-7"}}}});
    service.reply_json("GET", "/connectors", 200, Json{{"github", Json::object()}});

    CliResult result = mivo({"auth", "login", "--api-url", url, CLIENT_KEY, "alice", "s3cret"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(session_file().value()).at("api_url"), url);  // stored and used as given

    result = mivo({"auth", "status"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(info_line("API URL: " + shown)), std::string::npos) << result.out;

    result = mivo({"integrations", "list"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(info_line("API URL: " + shown)), std::string::npos) << result.out;
    EXPECT_EQ(service.requests().size(), 3u);

    const std::string closed = "127.0.0.1:" + std::to_string(mivo_test::unused_port());
    result =
        mivo({"auth", "login", "--api-url", "http://alice:pa55@" + closed, CLIENT_KEY, "alice", "s3cret"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(result.err.starts_with(
        error_start("Authentication failed: Failed to connect to http://alice:***@" + closed + ": ")))
        << result.err;
    EXPECT_EQ(result.err.find("pa55"), std::string::npos) << result.err;
}

}  // namespace
