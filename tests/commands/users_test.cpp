// `mivo users`, each behaviour run both in this process and as the built binary.
#include "mivo_cli/commands/users.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/constants.hpp"
#include "support/expected_lines.hpp"
#include "support/runner.hpp"
#include "support/session_file.hpp"

namespace mivo_cli::commands {
namespace {

using mivo_test::error;
using mivo_test::error_start;
using mivo_test::FakeService;
using mivo_test::header;
using mivo_test::info;
using mivo_test::success;
using mivo_test::warning;

using mivo_test::CliResult;

// What a successful creation prints, given the name shown and the secret shown.
std::string created_output(const std::string& requested, const std::string& shown_name,
                           const std::string& shown_secret) {
    return info("Creating user '" + requested + "'...") + success("User created successfully!") + "\n" +
           header("User Details") + info("Username: " + shown_name) + "\n" +
           warning("The full user secret is only shown once and cannot be recovered.") +
           info("Full secret: " + shown_secret);
}

class Users : public mivo_test::EveryRunner {
  protected:
    FakeService service;

    void sign_in() { mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url())); }
    void reply_data(const Json& data) {
        service.reply_json("POST", "/clients/register-user", 201, Json{{"success", true}, {"data", data}});
    }

    // Whether any file under HOME holds the text.
    bool home_holds(const std::string& text) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content(std::istreambuf_iterator<char>(in), {});
            if (content.find(text) != std::string::npos) return true;
        }
        return false;
    }
};
MIVO_EVERY_RUNNER(Users);

TEST_P(Users, CreateShowsTheNewUserAndItsSecretOnceAndStoresNothing) {
    constexpr const char* secret = "sk-new-user-9f8e7d6c5b4a";
    sign_in();
    const auto session_before = mivo_test::read_session_file(home.path());
    reply_data({{"id", "u-1"}, {"identifier", "jane_smith"}, {"secret", secret}, {"is_active", true}});

    const CliResult result = mivo({"users", "create", "jane_smith"});

    EXPECT_EQ(result.exit_code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, created_output("jane_smith", "jane_smith", secret));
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
    EXPECT_FALSE(home_holds(secret));
}

TEST_P(Users, EmptyNameOrSecretAreShownAsPlaceholders) {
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
        const CliResult result = mivo({"users", "create", "bob"});
        EXPECT_EQ(result.exit_code, EXIT_SUCCESS) << c.data;
        EXPECT_EQ(result.out, created_output("bob", c.shown_name, c.shown_secret)) << c.data;
    }
}

TEST_P(Users, FailedRequestsEndWithFive) {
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
        const CliResult result = mivo({"users", "create", "bob"});
        EXPECT_EQ(result.exit_code, EXIT_REQUEST_ERROR) << c.name;
        EXPECT_EQ(result.out, info("Creating user 'bob'...")) << c.name;
        EXPECT_TRUE(result.err.starts_with(error_start(c.err_start))) << c.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
    }
}

TEST_P(Users, WithoutSessionNothingIsSent) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"users", "create", "bob"}, {"users"}}) {
        const CliResult result = mivo(args);
        EXPECT_EQ(result.exit_code, EXIT_AUTH_ERROR) << args.size();
        EXPECT_EQ(result.out, mivo_test::LOGIN_HINT);
        EXPECT_EQ(result.err, mivo_test::NOT_AUTHENTICATED_ERR);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_P(Users, UsersAlonePrintsTheGroupHelp) {
    sign_in();
    const CliResult result = mivo({"users"});
    EXPECT_EQ(result.exit_code, EXIT_INVALID_SUBCOMMAND);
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

TEST_P(Users, UsageErrors) {
    const CliResult unknown = mivo({"users", "frobnicate"});
    EXPECT_EQ(unknown.exit_code, EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(unknown.out.starts_with("usage: mivo users [-h] {create} ...\n")) << unknown.out;
    EXPECT_EQ(unknown.err,
              error("argument users_command: invalid choice: 'frobnicate' (choose from 'create')"));

    const CliResult missing = mivo({"users", "create"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(
        missing.err.find("mivo users create: error: the following arguments are required: <user_identifier> "
                         "(example: john_doe, john@example.com)"),
        std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".mivo"));
}

TEST_P(Users, CreateHelpShowsTheMetavar) {
    const CliResult result = mivo({"users", "create", "-h"});
    EXPECT_EQ(result.exit_code, 0);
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

}  // namespace
}  // namespace mivo_cli::commands
