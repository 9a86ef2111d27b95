// `mivo auth` in what only a process of its own shows: an interrupt while the login waits.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fake_service/fake_service.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/session_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using mivo_cli::Json;
using mivo_test::CliResult;
using mivo_test::error_line;
using mivo_test::info_line;

// The service holds the token reply for 15 s, the run is given 10 s, and the interrupt comes once
// "Authenticating..." is printed. Only a run that stops waiting when it is interrupted ends in
// time and untimed-out.
TEST(AuthCli, InterruptWhileTheLoginWaitsEndsPromptly) {
    mivo_test::TempDir home;
    mivo_test::FakeService service;
    const Json token = {{"success", true}, {"data", {{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"}}}};
    // This 15 s delay is longer than the run's 10 s time-out, so a run that waited for this answer
    // would be reported as timed out.
    service.reply("POST", "/clients/oauth-token",
                  {.body = token.dump(), .delay = std::chrono::milliseconds(15000)});
    const auto start = std::chrono::steady_clock::now();
    const mivo_test::CliOptions options{.home = home.path(),
                                        .timeout = std::chrono::milliseconds(10000),
                                        .interrupt_when = "Authenticating..."};
    const CliResult result = mivo_test::run_mivo(
        {"auth", "login", "--api-url", service.base_url(), "mivo-live-0123456789abcdef", "alice", "s3cret"},
        options);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, info_line("Authenticating..."));
    EXPECT_EQ(result.err, error_line("Operation cancelled by user"));
    // Five seconds is a third of the reply's delay, so the run must have ended well before any
    // answer could come.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // A cancelled login writes no session file into the fresh home.
    EXPECT_EQ(mivo_test::read_session_file(home.path()), std::nullopt);
}

}  // namespace
