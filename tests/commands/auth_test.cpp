#include "mivo_cli/commands/auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/commands/users.hpp"
#include "mivo_cli/main.hpp"
#include "support/capture.hpp"
#include "support/expected_lines.hpp"
#include "support/file_size_limit.hpp"
#include "support/run_main.hpp"
#include "support/session_file.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli::commands {
namespace {

using mivo_test::error_line;
using mivo_test::error_start;
using mivo_test::FakeService;
using mivo_test::header_lines;
using mivo_test::info_line;
using mivo_test::success_line;

constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";

mivo_test::MainResult run(const std::vector<std::string>& args) { return mivo_test::run_main(args); }

Json token_reply(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

Json full_token() {
    return Json{{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"},
                {"token_type", "Bearer"},
                {"expires_at", "2030-05-06T07:08:09.123456Z"},
                {"is_revoked", false},
                {"user_id", 7}};
}

class AuthCommandsTest : public ::testing::Test {
  protected:
    mivo_test::TempHome home;
    FakeService service;

    std::string session_path() const { return mivo_test::session_file(home.path()).string(); }
    std::optional<std::string> session_file() const { return mivo_test::read_session_file(home.path()); }
    void store_session(const std::string& api_url) {
        mivo_test::write_session(home.path(), mivo_test::stored_session(api_url));
    }

    std::vector<std::string> login_args(const std::string& api_url) const {
        return {"auth", "login", "--api-url", api_url, CLIENT_KEY, "alice@example.com", "s3cret"};
    }
};

TEST_F(AuthCommandsTest, AuthAlonePrintsTheFixedUsageText) {
    const mivo_test::MainResult result = run({"auth"});
    EXPECT_EQ(result.code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_EQ(result.out,
              "\n"
              "usage: mivo auth [-h] {login,logout,status} ...\n"
              "\n"
              "positional arguments:\n"
              "    {login,logout,status}\n"
              "\n"
              "options:\n"
              "    -h, --help            show this help message and exit\n"
              "\n");
    EXPECT_EQ(AUTH_USAGE.size(), 166u);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(session_file());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthCommandsTest, UnknownSubCommandShowsGroupHelpAndEndsWithThree) {
    const mivo_test::MainResult result = run({"auth", "frobnicate"});
    EXPECT_EQ(result.code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(result.out.starts_with("usage: mivo auth [-h] {login,logout,status} ...\n")) << result.out;
    EXPECT_NE(result.out.find("    login               Login with client API key and user credentials\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with(AUTH_MAIN_EPILOG)) << result.out;
    EXPECT_EQ(result.err, error_line("argument auth_command: invalid choice: 'frobnicate' (choose from "
                                     "'login', 'logout', 'status')"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo"));
}

TEST_F(AuthCommandsTest, LoginHelpNamesTheArgumentsAndTheKeyPrefix) {
    const mivo_test::MainResult result = run({"auth", "login", "-h"});
    EXPECT_EQ(result.code, 0);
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

TEST_F(AuthCommandsTest, LoginStoresTheSessionAndReportsIt) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));
    // A trailing slash stays in the stored URL but not in the request.
    const mivo_test::MainResult result = run(login_args(service.base_url() + "/"));

    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, info_line("Authenticating...") + success_line("Authentication successful!") +
                              info_line("Logged in as: alice@example.com") +
                              info_line("Token expires: 2030-05-06 07:08:09.123456+00:00") +
                              info_line("Session saved to: " + session_path()) +
                              success_line("Authentication successful!"));
    EXPECT_EQ(result.err, "");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/clients/oauth-token");
    EXPECT_EQ(requests[0].header("x-api-key"), CLIENT_KEY);
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(parse_json(requests[0].body).dump(), R"({"identifier":"alice@example.com","secret":"s3cret"})");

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

TEST_F(AuthCommandsTest, LoginGoesToTheGivenUrlAndReplacesTheStoredSession) {
    FakeService stored_service;
    store_session(stored_service.base_url());
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));

    EXPECT_EQ(run(login_args(service.base_url())).code, EXIT_SUCCESS);

    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(stored_service.requests().empty());
    const Json stored = parse_json(*session_file());
    EXPECT_EQ(stored["api_url"], service.base_url());
    EXPECT_EQ(stored["token"], "eyJhbGciOiJIUzI1NiJ9.new.sig");
}

TEST_F(AuthCommandsTest, TokenWithoutExpiryStoresTheLocalTimeOfTheLogin) {
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply({{"token", "t0123456789"}}));
    const DateTime before = DateTime::now_local();
    const mivo_test::MainResult result = run(login_args(service.base_url()));
    ASSERT_EQ(result.code, EXIT_SUCCESS) << result.err;

    const Json stored = parse_json(*session_file());
    const std::string expires = stored["expires_at"].get<std::string>();
    const DateTime parsed = DateTime::parse(expires);
    EXPECT_FALSE(parsed.utc_offset_minutes);
    EXPECT_GE(parsed.to_iso(), before.to_iso());
    std::string shown = expires;
    shown[10] = ' ';
    EXPECT_NE(result.out.find(info_line("Token expires: " + shown)), std::string::npos) << result.out;
    EXPECT_EQ(stored["token_type"], "Bearer");
    EXPECT_EQ(stored["user_id"], "");
    EXPECT_EQ(stored["is_revoked"], false);
}

TEST_F(AuthCommandsTest, FailedLoginKeepsTheStoredSession) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string err_start;
    };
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
    store_session("http://127.0.0.1:1");
    const auto before = session_file();
    for (const auto& c : cases) {
        FakeService failing;
        failing.reply("POST", "/clients/oauth-token", {.status = c.status, .body = c.body});
        const mivo_test::MainResult result = run(login_args(failing.base_url()));
        EXPECT_EQ(result.code, EXIT_AUTH_ERROR) << c.name;
        EXPECT_EQ(result.out, info_line("Authenticating...")) << c.name;
        EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
        EXPECT_EQ(session_file(), before) << c.name;
    }
}

TEST_F(AuthCommandsTest, UnreachableServiceFailsTheLogin) {
    const std::string url = "http://127.0.0.1:" + std::to_string(mivo_test::unused_port());
    const mivo_test::MainResult result = run(login_args(url));
    EXPECT_EQ(result.code, EXIT_AUTH_ERROR);
    EXPECT_TRUE(result.err.starts_with(error_start("Authentication failed: Failed to connect to " + url)))
        << result.err;
    EXPECT_FALSE(session_file());
}

TEST_F(AuthCommandsTest, LoginWhoseSessionCannotBeSavedReportsTheStore) {
    store_session("http://127.0.0.1:1");
    const auto before = session_file();
    service.reply_json("POST", "/clients/oauth-token", 200, token_reply(full_token()));
    mivo_test::MainResult result;
    {
        const mivo_test::FileSizeLimit limit(16);
        result = run(login_args(service.base_url()));
    }
    EXPECT_EQ(result.code, EXIT_AUTH_ERROR);
    EXPECT_EQ(result.out, info_line("Authenticating..."));
    EXPECT_TRUE(result.err.starts_with(error_start("Authentication failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(session_file(), before);
}

TEST_F(AuthCommandsTest, StatusShowsTheStoredSessionMasked) {
    store_session("http://127.0.0.1:8000/");
    const mivo_test::MainResult result = run({"auth", "status"});
    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, header_lines("Authentication Status") + info_line("Username: alice@example.com") +
                              info_line("API URL: http://127.0.0.1:8000/") +
                              info_line("Client API Key: mivo-live-...cdef") +
                              info_line("Token: eyJh...ture") + info_line("Token Type: Bearer") +
                              info_line("Token Expires: 2020-01-02T03:04:05+00:00") +
                              info_line("User ID: 42") + info_line("Config File: " + session_path()) +
                              success_line("Status check successful!"));
    EXPECT_EQ(result.err, "");
}

TEST_F(AuthCommandsTest, StatusShowsHandEditedValuesByTheirDisplayText) {
    Json session = mivo_test::stored_session("http://127.0.0.1:8000");
    session["user_id"] = 42;
    session["token_type"] = nullptr;
    mivo_test::write_session(home.path(), session);
    const mivo_test::MainResult result = run({"auth", "status"});
    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_NE(
        result.out.find(info_line("Token Type: None") +
                        info_line("Token Expires: 2020-01-02T03:04:05+00:00") + info_line("User ID: 42")),
        std::string::npos)
        << result.out;
}

TEST_F(AuthCommandsTest, LogoutClearsTheSessionAndStatusThenAsksForALogin) {
    store_session("http://127.0.0.1:8000");
    mivo_test::MainResult result = run({"auth", "logout"});
    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, success_line("Successfully logged out"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(session_file(), "{}");

    for (const std::string command : {"status", "logout"}) {
        result = run({"auth", command});
        EXPECT_EQ(result.code, EXIT_AUTH_ERROR) << command;
        EXPECT_EQ(result.out, mivo_test::not_authenticated_out()) << command;
        EXPECT_EQ(result.err, mivo_test::not_authenticated_err()) << command;
        EXPECT_EQ(session_file(), "{}") << command;
    }
}

TEST_F(AuthCommandsTest, LogoutThatCannotWriteKeepsTheSession) {
    store_session("http://127.0.0.1:8000");
    const auto before = session_file();
    mivo_test::MainResult result;
    {
        const mivo_test::FileSizeLimit limit(1);
        result = run({"auth", "logout"});
    }
    EXPECT_EQ(result.code, EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(error_start("Logout failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(session_file(), before);
}

TEST(AuthCommandsWithoutSession, StatusAndLogoutNeedASession) {
    const mivo_test::TempHome home;
    CLIConfig config;
    AuthCommands commands(config);
    mivo_test::CaptureOutput capture;
    EXPECT_EQ(commands.status(), EXIT_AUTH_ERROR);
    EXPECT_EQ(commands.logout(), EXIT_AUTH_ERROR);
    EXPECT_EQ(capture.err(), mivo_test::not_authenticated_err() + mivo_test::not_authenticated_err());
}

}  // namespace
}  // namespace mivo_cli::commands
