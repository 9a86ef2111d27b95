// `mivo users` in what only a process of its own shows: an interrupt while the request waits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_service/fake_service.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/session_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using mivo_test::CliResult;
using mivo_test::error_line;
using mivo_test::info_line;

// The fake service holds its reply for 15 seconds while the runner's own limit is 10 seconds, so
// this run can only end in time if the interrupt tied to the "Creating user" text stops the
// request that is still waiting.
TEST(UsersCli, InterruptWhileTheRequestWaitsEndsPromptly) {
    mivo_test::TempDir home;
    mivo_test::FakeService service;
    // A stored session that points at the fake service lets `users create` go straight to its
    // request, with no login first.
    mivo_test::write_session(home.path(), mivo_test::stored_session(service.base_url()));
    service.reply("POST", "/clients/register-user",
                  {.body = "{}", .delay = std::chrono::milliseconds(15000)});
    const auto start = std::chrono::steady_clock::now();
    const mivo_test::CliOptions options{
        .home = home.path(), .timeout = std::chrono::milliseconds(10000), .interrupt_when = "Creating user"};
    const CliResult result = mivo_test::run_mivo({"users", "create", "bob"}, options);
    // False here means the 10-second limit of the runner was not reached.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, info_line("Creating user 'bob'..."));
    EXPECT_EQ(result.err, error_line("Operation cancelled by user"));
    // Five seconds is well under the 15-second delay, so passing shows the command did not wait
    // for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
