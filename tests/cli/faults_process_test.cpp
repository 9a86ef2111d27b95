// The edges of the process, through the binary: a standard output that cannot be written, standard
// descriptors the process starts without, an empty argument list, and words that look like negative
// numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/browser.hpp"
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

// A standard output that cannot be written (full, or a descriptor closed at the start) ends the run at the
// failed write or flush, with one error line: before an answer is read, before a request (each is preceded
// by a flush, so that what was printed shows while it waits) and before the browser.
TEST_F(ProcessEdges, AStandardOutputThatFailsEndsTheRunThere) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        std::string name;
        bool signed_in;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> sent;
        std::vector<int> closed{};  // else standard output is /dev/full
    };
    const std::vector<Case> cases = {
        {"status", true, {"auth", "status"}, NO_SPACE, {}},
        {"help", true, {"-h"}, NO_SPACE, {}},
        {"help of a sub-command", true, {"users", "create", "--help"}, NO_SPACE, {}},
        {"no command", true, {}, NO_SPACE, {}},
        {"user to create", true, {"users", "create", "bob"}, NO_SPACE, {}},
        {"group error", true, {"users", "frobnicate"}, NO_SPACE, {}},
        {"not signed in", false, {"auth", "status"}, error("Not authenticated.") + NO_SPACE, {}},
        {"removal asked",
         true,
         {"integrations", "remove", "github", "octo"},
         NO_SPACE,
         {"GET /clients/user"}},
        {"removal asked, closed",
         true,
         {"integrations", "remove", "github", "octo"},
         BAD_DESCRIPTOR,
         {"GET /clients/user"},
         {1}},
        {"browser to ask", true, {"integrations", "add", "github"}, NO_SPACE, {}},
        {"browser to ask, closed", true, {"integrations", "add", "github"}, BAD_DESCRIPTOR, {}, {1}},
    };
    user_created();
    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}}}));
    service.reply_json("DELETE", "/connectors/github/integrations/octo", 200, envelope({{"success", true}}));
    connectors_are({"github"});
    has_integration(false);
    reply_oauth_start();
    const RecordingBrowser browser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signed_in) write_session(service.base_url());
        if (!c.signed_in) sign_out();
        const auto requests_before = static_cast<std::ptrdiff_t>(sent().size());
        CliOptions options{.input = "y\n", .env = {{"BROWSER", browser.command()}}, .closed = c.closed};
        if (c.closed.empty()) options.output_file = "/dev/full";
        const CliResult result = run(c.args, options);
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
        EXPECT_EQ(result.err, c.err);
        const std::vector<std::string> all = sent();
        EXPECT_EQ(std::vector<std::string>(all.begin() + requests_before, all.end()), c.sent);
    }
    EXPECT_FALSE(browser.wait(std::chrono::milliseconds(300)));
}

// An output that fails once a change was made (a file that cannot grow past what was written before the
// change): the one error line says what was done.
TEST_F(ProcessEdges, AnOutputThatFailsAfterAChangeSaysWhatWasDone) {
    struct Case {
        std::vector<std::string> args;
        std::string last_before;  // the last line written before the change
        std::string err;
    };
    const std::string lost = ", but the output could not be written: File too large";
    const std::vector<Case> cases = {
        {{"users", "create", "bob"}, info("Creating user 'bob'..."), error("User 'bob' was created" + lost)},
        {{"integrations", "select", "github", "octo"},
         info("Selecting integration..."),
         error("Integration github - octo was selected" + lost)},
        {{"integrations", "remove", "github", "octo"},
         info("Removing integration..."),
         error("Integration github - octo was removed" + lost)},
    };
    user_created();
    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}}}));
    service.reply_json("DELETE", "/connectors/github/integrations/octo", 200, envelope({{"success", true}}));
    service.reply_json("POST", "/connectors/github/integrations/octo", 200, envelope({{"success", true}}));
    const TempDir folder;
    const fs::path output = folder.path() / "out.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // The same run with room for everything, then with room for what comes before the change only.
        const auto requests_at_start = static_cast<std::ptrdiff_t>(sent().size());
        const CliResult whole = run(c.args, CliOptions{.input = "y\n"});
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        const std::size_t before = whole.out.find(c.last_before);
        ASSERT_NE(before, std::string::npos) << whole.out;
        const std::string written = whole.out.substr(0, before + c.last_before.size());
        const auto requests_before = static_cast<std::ptrdiff_t>(sent().size());
        CliResult result;
        {
            const FileSizeLimit limit(written.size());
            result = run(c.args, CliOptions{.input = "y\n", .output_file = output});
        }
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
        EXPECT_EQ(result.err, c.err);
        // The change was made all the same: the same requests went out.
        const std::vector<std::string> all = sent();
        EXPECT_EQ(std::vector<std::string>(all.begin() + requests_before, all.end()),
                  std::vector<std::string>(all.begin() + requests_at_start, all.begin() + requests_before));
        EXPECT_EQ(read_file(output), written);
    }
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
         BAD_DESCRIPTOR},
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
