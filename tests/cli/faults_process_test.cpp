// The edges of the process, through the binary: a standard output that cannot be written, standard
// descriptors the process starts without, an empty argument list, and words that look like negative
// numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* SECRET = "sk-new-user-9f8e7d6c5b4a";

const std::string NO_SPACE = error("Failed to write to standard output: No space left on device");
const std::string BAD_DESCRIPTOR = error("Failed to write to standard output: Bad file descriptor");

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProcessEdges : public IntegrationsCli {
  protected:
    void user_created() {
        service.reply_json("POST", "/clients/register-user", 201,
                           envelope({{"id", "u-9"}, {"identifier", "bob"}, {"secret", SECRET}}));
    }
};

TEST_F(ProcessEdges, AStandardOutputThatIsFullFailsTheRunWhateverTheCommandDid) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        std::string name;
        bool signed_in;
        std::vector<std::string> args;
        std::string err;
        std::size_t requests;
    };
    // The failure is reported once, when it happens: at the end of the run, or where standard output is
    // flushed before a request or an error line.
    const std::vector<Case> cases = {
        {"status", true, {"auth", "status"}, NO_SPACE, 0},
        {"help", true, {"-h"}, NO_SPACE, 0},
        {"help of a sub-command", true, {"users", "create", "--help"}, NO_SPACE, 0},
        {"no command", true, {}, NO_SPACE, 0},
        {"user created", true, {"users", "create", "bob"}, NO_SPACE, 1},
        {"group error",
         true,
         {"users", "frobnicate"},
         NO_SPACE + error("argument users_command: invalid choice: 'frobnicate' (choose from 'create')"),
         0},
        {"not signed in",
         false,
         {"auth", "status"},
         error("Not authenticated.") + NO_SPACE + error("Not authenticated"),
         0},
    };
    user_created();
    for (const auto& c : cases) {
        if (c.signed_in) write_session(service.base_url());
        if (!c.signed_in) sign_out();
        const auto requests_before = service.requests().size();
        const CliResult result = run(c.args, CliOptions{.output_file = "/dev/full"});
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(service.requests().size() - requests_before, c.requests) << c.name;
    }
    // The user was created all the same.
    EXPECT_EQ(sent(), std::vector<std::string>{"POST /clients/register-user"});
}

TEST_F(ProcessEdges, AFileThatCannotGrowLosesTheSecretAndFailsTheRun) {
    user_created();
    const TempDir folder;
    const fs::path output = folder.path() / "secret.txt";
    CliResult result;
    {
        const FileSizeLimit limit(100);
        result = run({"users", "create", "bob"}, CliOptions{.output_file = output});
    }
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.err, error("Failed to write to standard output: File too large"));
    EXPECT_EQ(sent(), std::vector<std::string>{"POST /clients/register-user"});
    const std::string written = read_file(output);
    EXPECT_EQ(written.size(), 100u);
    EXPECT_TRUE(written.starts_with(info("Creating user 'bob'...") + success("User created successfully!")))
        << written;

    // The same run with room for everything.
    result = run({"users", "create", "bob"}, CliOptions{.output_file = output});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(read_file(output).find(SECRET), std::string::npos);
}

// A descriptor closed at the start is /dev/null opened for reading: standard input is at its end at
// once, and a write to standard output fails.
TEST_F(ProcessEdges, ClosedStandardDescriptors) {
    struct Case {
        std::string name;
        std::vector<int> closed;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string remove_eof = error("Failed to remove integration: EOF when reading a line");
    const std::string notice = warning("You are about to remove the integration:") +
                               info("  Connector: github") + info("  Account: octo") + info("  ID: int-1") +
                               "\nAre you sure you want to remove this integration? [y/N]: ";
    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}}}));
    const std::string session = read_file(session_file());
    const std::string shown = run({"integrations", "show", "github"}).out;
    ASSERT_NE(shown.find("octo"), std::string::npos) << shown;
    const std::vector<Case> cases = {
        {"input: the login prompt",
         {0},
         {"auth", "login", "--api-url", service.base_url()},
         1,
         "",
         "Client API Key: " + error("Login failed: EOF when reading a line")},
        {"input: the question", {0}, {"integrations", "remove", "github", "octo"}, 1, notice, remove_eof},
        {"input and output: the question",
         {0, 1},
         {"integrations", "remove", "github", "octo"},
         1,
         "",
         BAD_DESCRIPTOR + remove_eof},
        {"output", {1}, {"integrations", "show", "github"}, 1, "", BAD_DESCRIPTOR},
        {"output: help", {1}, {"--help"}, 1, "", BAD_DESCRIPTOR},
        {"error output", {2}, {"integrations", "show", "github"}, 0, shown, ""},
        {"error output: a usage error", {2}, {"frobnicate"}, 2, "", ""},
        {"all three", {0, 1, 2}, {"integrations", "remove", "github", "octo"}, 1, "", ""},
    };
    for (const auto& c : cases) {
        const CliResult result = run(c.args, CliOptions{.input = "y\n", .closed = c.closed});
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.exit_code, c.code) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
    // No question was answered, so nothing was removed.
    for (const auto& request : sent()) EXPECT_EQ(request, "GET /clients/user");
    EXPECT_EQ(read_file(session_file()), session);
}

TEST_F(ProcessEdges, AnEmptyArgumentListIsACommandLineWithoutACommand) {
    const CliResult bare = run({});
    const CliResult result = run({}, CliOptions{.no_arguments = true});
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_INVALID_SUBCOMMAND);
    EXPECT_TRUE(result.out.starts_with("usage: mivo [-h] {auth,integrations,users} ...\n")) << result.out;
    EXPECT_EQ(result.out, bare.out);
    EXPECT_EQ(result.err, "");
}

TEST_F(ProcessEdges, WordsThatLookLikeNegativeNumbersAreValues) {
    service.reply_json("POST", "/clients/register-user", 201,
                       envelope({{"id", "u-9"}, {"identifier", "-5"}, {"secret", SECRET}}));
    const CliResult created = run({"users", "create", "-5"});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(mivo_cli::parse_json(service.requests()[0].body).dump(), R"({"identifier":"-5"})");

    service.reply_json("GET", "/connectors/github/integrations/-1.5", 200,
                       envelope({{"connector", "github"},
                                 {"user_identifier", "-1.5"},
                                 {"auth_string", "{}"},
                                 {"auth_scopes", Json::array()}}));
    const CliResult shown = run({"integrations", "show", "github", "-1.5"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(sent().back(), "GET /connectors/github/integrations/-1.5");

    // Anything else that starts with "-" is still an option, unknown here.
    const CliResult option = run({"users", "create", "-5x"});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_NE(option.err.find("the following arguments are required"), std::string::npos) << option.err;
}

}  // namespace
}  // namespace mivo_test
