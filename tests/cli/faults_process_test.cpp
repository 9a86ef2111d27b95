// The edges of the process, through the binary: a standard output that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/integrations_cli.hpp"
#include "support/file_size_limit.hpp"

namespace mivo_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* SECRET = "sk-new-user-9f8e7d6c5b4a";

const std::string NO_SPACE = error("Failed to write to standard output: No space left on device");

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

}  // namespace
}  // namespace mivo_test
