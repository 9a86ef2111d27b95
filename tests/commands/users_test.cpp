#include "mivo_cli/commands/users.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/commands/auth.hpp"
#include "mivo_cli/main.hpp"
#include "support/capture.hpp"
#include "support/expected_lines.hpp"
#include "support/run_main.hpp"
#include "support/session_file.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli::commands {
namespace {

using mivo_test::error_line;
using mivo_test::error_start;
using mivo_test::FakeService;
using mivo_test::header_lines;
using mivo_test::info_line;
using mivo_test::success_line;
using mivo_test::warning_line;

mivo_test::MainResult run(const std::vector<std::string>& args) { return mivo_test::run_main(args); }

// What a successful creation prints, given the name shown and the secret shown.
std::string created_output(const std::string& requested, const std::string& shown_name,
                           const std::string& shown_secret) {
    return info_line("Creating user '" + requested + "'...") + success_line("User created successfully!") +
           "\n" + header_lines("User Details") + info_line("Username: " + shown_name) + "\n" +
           warning_line("The full user secret is only shown once and cannot be recovered.") +
           info_line("Full secret: " + shown_secret);
}

class UsersCommandsTest : public ::testing::Test {
  protected:
    mivo_test::TempHome home;
    FakeService service;

    void sign_in() { mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url())); }
    void reply_data(const Json& data) {
        service.reply_json("POST", "/clients/register-user", 200, Json{{"success", true}, {"data", data}});
    }
};

TEST_F(UsersCommandsTest, CreateShowsTheNewUserAndItsSecretOnce) {
    sign_in();
    const auto session_before = mivo_test::read_session_file(home.path());
    reply_data(
        {{"id", "u-1"}, {"identifier", "jane_smith"}, {"secret", "full-secret-value"}, {"is_active", true}});

    const mivo_test::MainResult result = run({"users", "create", "jane_smith"});

    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, created_output("jane_smith", "jane_smith", "full-secret-value"));
    EXPECT_EQ(result.err, "");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/clients/register-user");
    EXPECT_EQ(requests[0].header("x-api-key"), "mivo-live-0123456789abcdef");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(parse_json(requests[0].body).dump(), R"({"identifier":"jane_smith"})");
    // Nothing of the new user is kept.
    EXPECT_EQ(mivo_test::read_session_file(home.path()), session_before);
}

TEST_F(UsersCommandsTest, EmptyNameOrSecretAreShownAsPlaceholders) {
    struct Case {
        Json data;
        std::string shown_name;
        std::string shown_secret;
    };
    const std::vector<Case> cases = {
        {{{"id", "u-2"}}, "N/A", "Not provided"},
        {{{"id", "u-3"}, {"identifier", ""}, {"secret", ""}}, "N/A", "Not provided"},
        {{{"id", 3}, {"identifier", "renamed"}, {"secret", "s"}}, "renamed", "s"},
    };
    sign_in();
    for (const auto& c : cases) {
        reply_data(c.data);
        const mivo_test::MainResult result = run({"users", "create", "bob"});
        EXPECT_EQ(result.code, EXIT_SUCCESS) << c.data;
        EXPECT_EQ(result.out, created_output("bob", c.shown_name, c.shown_secret)) << c.data;
    }
}

TEST_F(UsersCommandsTest, FailedRequestsEndWithFive) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"error reply", 409, R"({"success": false, "error": {"message": "User already exists"}})",
         "Failed to create user: API error: User already exists"},
        {"data without id", 200, R"({"success": true, "data": {"identifier": "bob"}})",
         "Failed to create user: "},
        {"no data", 200, R"({"success": true})", "Failed to create user: "},
        {"not json", 200, "oops", "Failed to create user: Invalid JSON response from server: "},
    };
    sign_in();
    for (const auto& c : cases) {
        service.reply("POST", "/clients/register-user", {.status = c.status, .body = c.body});
        const mivo_test::MainResult result = run({"users", "create", "bob"});
        EXPECT_EQ(result.code, EXIT_REQUEST_ERROR) << c.name;
        EXPECT_EQ(result.out, info_line("Creating user 'bob'...")) << c.name;
        EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
    }
}

TEST_F(UsersCommandsTest, WithoutSessionNothingIsSent) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"users", "create", "bob"}, {"users"}}) {
        const mivo_test::MainResult result = run(args);
        EXPECT_EQ(result.code, EXIT_AUTH_ERROR) << args.size();
        EXPECT_EQ(result.out, mivo_test::not_authenticated_out());
        EXPECT_EQ(result.err, mivo_test::not_authenticated_err());
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(UsersCommandsTest, UsersAlonePrintsTheGroupHelp) {
    sign_in();
    const mivo_test::MainResult result = run({"users"});
    EXPECT_EQ(result.code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_EQ(result.out,
              "usage: mivo users [-h] {create} ...\n"
              "\n"
              "positional arguments:\n"
              "  {create}\n"
              "    create              Create a new user\n"
              "\n"
              "options:\n"
              "  -h, --help            show this help message and exit\n"
              "\n" +
                  USERS_MAIN_EPILOG);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(UsersCommandsTest, UsageErrors) {
    const mivo_test::MainResult unknown = run({"users", "frobnicate"});
    EXPECT_EQ(unknown.code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(unknown.out.starts_with("usage: mivo users [-h] {create} ...\n")) << unknown.out;
    EXPECT_EQ(unknown.err,
              error_line("argument users_command: invalid choice: 'frobnicate' (choose from 'create')"));

    const mivo_test::MainResult missing = run({"users", "create"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(
        missing.err.find("mivo users create: error: the following arguments are required: <user_identifier> "
                         "(example: john_doe, john@example.com)"),
        std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo"));
}

TEST_F(UsersCommandsTest, CreateHelpShowsTheMetavar) {
    const mivo_test::MainResult result = run({"users", "create", "-h"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              "usage: mivo users create [-h]\n"
              "                         <user_identifier> (example: john_doe, john@example.com)\n"
              "\n"
              "positional arguments:\n"
              "  <user_identifier> (example: john_doe, john@example.com)\n"
              "                        Identifier for the new user\n"
              "\n"
              "options:\n"
              "  -h, --help            show this help message and exit\n"
              "\n" +
                  USERS_CREATE_EPILOG + "\n");
}

TEST(UsersCommandsWithoutSession, CreateNeedsASession) {
    const mivo_test::TempHome home;
    CLIConfig config;
    UsersCommands commands(config);
    mivo_test::CaptureOutput capture;
    EXPECT_EQ(commands.create_user("bob"), EXIT_AUTH_ERROR);
    EXPECT_EQ(capture.err(), mivo_test::not_authenticated_err());
}

}  // namespace
}  // namespace mivo_cli::commands
