// `mivo users` through the built binary, signed in by a real login against the fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/session_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using mivo_cli::Json;
using mivo_test::CliResult;
using mivo_test::error_line;
using mivo_test::FakeService;
using mivo_test::header_lines;
using mivo_test::info_line;
using mivo_test::success_line;
using mivo_test::warning_line;

constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";
constexpr const char* NEW_SECRET = "sk-new-user-9f8e7d6c5b4a";

// Options for a run with this HOME and no input.
mivo_test::CliOptions run_options(const std::filesystem::path& home) {
    mivo_test::CliOptions options;
    options.home = home;
    return options;
}

class UsersCli : public ::testing::Test {
  protected:
    mivo_test::TempDir home;
    FakeService service;

    CliResult mivo(const std::vector<std::string>& args) const {
        return mivo_test::run_mivo(args, run_options(home.path()));
    }

    void log_in() {
        service.reply_json("POST", "/clients/oauth-token", 200,
                           Json{{"success", true}, {"data", {{"token", "eyJhbGciOiJIUzI1NiJ9.user.sig"}}}});
        const CliResult result =
            mivo({"auth", "login", "--api-url", service.base_url(), CLIENT_KEY, "alice", "s3cret"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    void reply_created() {
        service.reply_json(
            "POST", "/clients/register-user", 201,
            Json{{"success", true},
                 {"data", {{"id", "u-9"}, {"identifier", "jane_smith"}, {"secret", NEW_SECRET}}}});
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

TEST_F(UsersCli, CreateShowsTheSecretOnceAndStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    const auto session_before = mivo_test::read_session_file(home.path());
    reply_created();

    const CliResult result = mivo({"users", "create", "jane_smith"});

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              info_line("Creating user 'jane_smith'...") + success_line("User created successfully!") + "\n" +
                  header_lines("User Details") + info_line("Username: jane_smith") + "\n" +
                  warning_line("The full user secret is only shown once and cannot be recovered.") +
                  info_line(std::string("Full secret: ") + NEW_SECRET));
    EXPECT_EQ(result.err, "");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/clients/register-user");
    EXPECT_EQ(requests[1].header("x-api-key"), CLIENT_KEY);
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_EQ(mivo_cli::parse_json(requests[1].body).dump(), R"({"identifier":"jane_smith"})");

    EXPECT_EQ(mivo_test::read_session_file(home.path()), session_before);
    EXPECT_FALSE(home_holds(NEW_SECRET));
}

TEST_F(UsersCli, ExitCodes) {
    struct Case {
        std::string name;
        bool signed_in;
        std::vector<std::string> args;
        int code;
        std::string out_start;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no session",
         false,
         {"users", "create", "bob"},
         2,
         mivo_test::not_authenticated_out(),
         mivo_test::not_authenticated_err()},
        {"no session, no sub-command",
         false,
         {"users"},
         2,
         mivo_test::not_authenticated_out(),
         mivo_test::not_authenticated_err()},
        {"no sub-command", true, {"users"}, 3, "usage: mivo users [-h] {create} ...\n", ""},
        {"unknown sub-command",
         true,
         {"users", "frobnicate"},
         3,
         "usage: mivo users [-h] {create} ...\n",
         error_line("argument users_command: invalid choice: 'frobnicate' (choose from 'create')")},
        {"error reply",
         true,
         {"users", "create", "taken"},
         5,
         info_line("Creating user 'taken'..."),
         error_line("Failed to create user: API error: User already exists")},
    };
    service.reply_json("POST", "/clients/register-user", 409,
                       Json{{"success", false}, {"error", {{"message", "User already exists"}}}});
    for (const auto& c : cases) {
        std::filesystem::remove_all(home.path() / ".mivo");
        if (c.signed_in) mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url()));
        const CliResult result = mivo(c.args);
        EXPECT_EQ(result.exit_code, c.code) << c.name;
        EXPECT_TRUE(result.out.starts_with(c.out_start)) << c.name << "\n" << result.out;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(mivo_cli::parse_json(service.requests()[0].body).dump(), R"({"identifier":"taken"})");

    const CliResult missing = mivo({"users", "create"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("mivo users create: error: the following arguments are required: "),
              std::string::npos)
        << missing.err;
}

TEST_F(UsersCli, InterruptWhileTheRequestWaitsEndsPromptly) {
    mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url()));
    service.reply("POST", "/clients/register-user",
                  {.body = "{}", .delay = std::chrono::milliseconds(15000)});
    const auto start = std::chrono::steady_clock::now();
    mivo_test::CliOptions options = run_options(home.path());
    options.timeout = std::chrono::milliseconds(10000);
    options.interrupt_when = "Creating user";
    const CliResult result = mivo_test::run_mivo({"users", "create", "bob"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, info_line("Creating user 'bob'..."));
    EXPECT_EQ(result.err, error_line("Operation cancelled by user"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
