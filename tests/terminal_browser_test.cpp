/*
 * Checks launch_browser: BROWSER is split into words with the URL appended as a single argument, a
 * blank BROWSER falls back to an xdg-open found on PATH, the started program is detached into its
 * own session with default signal state, and a program that cannot start is reported.
 * RecordingBrowser reports the arguments, session and signal masks of what was started.
 */
#include "mivo_cli/terminal_browser.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "mivo_cli/terminal.hpp"
#include "support/browser.hpp"
#include "support/environment.hpp"

namespace mivo_cli::terminal {
namespace {

using ScopedEnv = mivo_test::EnvironmentVariable;

// The quotes, $( ), ${IFS} and backticks would change the recorded argument if any shell
// interpreted the URL.
const std::string URL = "https://auth.example.test/authorize?state=a%20b&x='$(touch${IFS}/tmp/no)';`id`";

// Signal n is bit n-1 of the hexadecimal mask. SIGINT is 2, so it is bit 1, with the value 0x2.
bool sigint_bit_set(const std::string& hex_mask) {
    return (std::stoull(hex_mask, nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
}

TEST(LaunchBrowser, HandsTheUrlAsOneArgumentAfterTheWordsOfBrowser) {
    const mivo_test::RecordingBrowser browser;
    // Only the two expected arguments may survive the spaces and tab around the words.
    const ScopedEnv env("BROWSER", "  " + browser.command() + "  --new-window\t ");
    launch_browser(URL);
    const auto record = browser.wait();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"--new-window", URL}));
}

TEST(LaunchBrowser, FallsBackToTheDesktopOpenerWhenBrowserIsBlank) {
    const mivo_test::RecordingBrowser opener("xdg-open");
    const ScopedEnv browser("BROWSER", " \t");
    // With PATH holding only the opener's folder, only the recording xdg-open can be found.
    const ScopedEnv path("PATH", opener.folder().string());
    launch_browser(URL);
    const auto record = opener.wait();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, std::vector<std::string>{URL});
}

TEST(LaunchBrowser, DetachesTheBrowserAndLeavesNoChildBehind) {
    // The browser stays a minute, far longer than handing it on takes even on a busy machine; it then ends
    // by itself.
    constexpr auto linger = std::chrono::seconds(60);
    const mivo_test::RecordingBrowser browser("browser", linger);
    const ScopedEnv env("BROWSER", browser.command());
    // With the interrupt handler in place, the checks below still expect the browser to start with
    // no signals blocked and SIGINT not ignored, and no interrupt left pending here.
    install_interrupt_handler();
    const auto start = std::chrono::steady_clock::now();
    launch_browser(URL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, linger / 2);  // not waited for

    // No child of ours remains, not even a zombie: the browser was handed to init.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto record = browser.wait();
    ASSERT_TRUE(record);
    EXPECT_NE(record->session_id, ::getsid(0));  // a Ctrl-C at our terminal does not reach it
    EXPECT_EQ(std::stoull(record->blocked_signals, nullptr, 16), 0u);
    EXPECT_FALSE(sigint_bit_set(record->ignored_signals));
    EXPECT_FALSE(interrupt_pending());
}

TEST(LaunchBrowser, AProgramThatCannotBeStartedIsAnError) {
    const mivo_test::RecordingBrowser browser;
    // Both an absolute path that is missing and a bare name not found on PATH must fail with
    // ENOENT and name the command.
    for (const std::string& command :
         {browser.folder().string() + "/missing", std::string("no-such-browser-x")}) {
        const ScopedEnv env("BROWSER", command);
        try {
            launch_browser(URL);
            ADD_FAILURE() << command << " was started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOENT) << command;
            EXPECT_NE(std::string(e.what()).find(command), std::string::npos) << e.what();
        }
    }
    // A failed start leaves no child behind either.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace mivo_cli::terminal
