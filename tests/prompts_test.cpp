/*
 * Tests prompt_for_input and confirm_action with piped input, with a SIGINT that arrives while a
 * question waits, and on a real pseudo-terminal. PipedInput feeds standard input and CaptureOutput
 * records both streams, so table cases pin both the shown prompt and the returned answer.
 * InterruptWhileWaiting installs the interrupt handler, sends SIGINT from a helper thread once the
 * main thread sleeps, and checks afterwards that the pending flag was cleared. The pseudo-terminal
 * test forks a child with forkpty, types a hidden answer and then Ctrl-C through the master side,
 * and compares the whole transcript.
 */
#include "mivo_cli/prompts.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"
#include "support/capture.hpp"
#include "support/piped_input.hpp"
#include "support/proc_stat.hpp"

namespace mivo_cli {
namespace {

using namespace std::chrono_literals;

using mivo_test::PipedInput;

struct PromptCase {
    const char* name;
    std::string input;
    std::optional<std::string> default_value;
    // A hidden prompt writes to standard error; a plain one writes to standard output.
    bool hide;
    bool required;
    std::string shown;                    // the prompt line, on standard output or (hidden) standard error
    std::optional<std::string> expected;  // absent: "Input is required"
};

void PrintTo(const PromptCase& param, std::ostream* out) { *out << param.name; }

class PromptTable : public testing::TestWithParam<PromptCase> {};

// Input is closed after the given text, so a read past it sees end of input. A CLIError is
// accepted only when the case expects no answer, and only with the message "Input is required".
// The stream the prompt does not use must stay empty.
TEST_P(PromptTable, ShowsPromptAndReturnsAnswer) {
    const PromptCase& param = GetParam();
    PipedInput input(param.input);
    input.close_input();
    mivo_test::CaptureOutput output;
    try {
        const std::string answer = prompt_for_input("Name", param.default_value, param.hide, param.required);
        EXPECT_EQ(std::optional(answer), param.expected);
    } catch (const CLIError& e) {
        EXPECT_FALSE(param.expected.has_value()) << e.what();
        EXPECT_STREQ(e.what(), "Input is required");
    }
    EXPECT_EQ(param.hide ? output.err() : output.out(), param.shown);
    EXPECT_EQ(param.hide ? output.out() : output.err(), "");
}

// The rows fix these rules: answers are stripped, Unicode spaces included; an empty answer takes
// the default unstripped; an empty default counts as no default; an empty answer to a required
// question is an error; an optional one returns "".
INSTANTIATE_TEST_SUITE_P(
    Prompts, PromptTable,
    testing::Values(
        PromptCase{"plain", "alice\n", std::nullopt, false, true, "Name: ", "alice"},
        PromptCase{"stripped", " \t alice bob \r\n", std::nullopt, false, true, "Name: ", "alice bob"},
        PromptCase{"unicode_spaces", "\u3000\u00a0x\u2003\n", std::nullopt, false, true, "Name: ", "x"},
        PromptCase{"no_final_line_break", "alice", std::nullopt, false, true, "Name: ", "alice"},
        PromptCase{"default_shown", "bob\n", "dflt", false, true, "Name [dflt]: ", "bob"},
        PromptCase{"default_taken_unstripped", "   \n", " d ", false, true, "Name [ d ]: ", " d "},
        PromptCase{"empty_default_is_none", "\n", "", false, true, "Name: ", std::nullopt},
        PromptCase{"required_empty", "  \n", std::nullopt, false, true, "Name: ", std::nullopt},
        PromptCase{"optional_empty", "\n", std::nullopt, false, false, "Name: ", ""},
        // Not a terminal: the prompt on standard error, the line as is, no line break after it.
        PromptCase{"hidden_from_pipe", " s3cret \n", std::nullopt, true, true, "Name: ", "s3cret"},
        PromptCase{"hidden_default", "\n", "d", true, true, "Name [d]: ", "d"},
        // A default's controls are shown escaped; the default itself is returned as it is.
        PromptCase{"default_controls_escaped", "\n", "d\x1b[2J\r", false, true,
                   "Name [d\\x1b[2J\\r]: ", "d\x1b[2J\r"}),
    [](const testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

// Three questions read successive lines from one pipe, so none reads beyond its own line. Hidden
// prompts on a pipe go to standard error with no line break after them, which is why their two
// prompts run together there.
TEST(PromptForInput, EachQuestionTakesOnlyItsOwnLine) {
    PipedInput input("key\nalice\nsecret\n");
    const mivo_test::CaptureOutput output;
    EXPECT_EQ(prompt_for_input("Client API Key", std::nullopt, true), "key");
    EXPECT_EQ(prompt_for_input("Username (User Identifier)"), "alice");
    EXPECT_EQ(prompt_for_input("User Secret", std::nullopt, true), "secret");
    EXPECT_EQ(output.out(), "Username (User Identifier): ");
    EXPECT_EQ(output.err(), "Client API Key: User Secret: ");
}

// End of input must not surface as a CLIError: the loop fails on one and accepts any other
// std::exception, for both plain and hidden prompts. confirm_action then throws std::runtime_error
// as well.
TEST(PromptForInput, EndOfInputIsAGeneralError) {
    for (const bool hide : {false, true}) {
        PipedInput input("");
        input.close_input();
        const mivo_test::CaptureOutput output;
        try {
            prompt_for_input("Name", std::nullopt, hide);
            ADD_FAILURE() << "no error";
        } catch (const CLIError& e) {
            ADD_FAILURE() << "a CLIError: " << e.what();
        } catch (const std::exception&) {
        }
    }
    PipedInput input("");
    input.close_input();
    const mivo_test::CaptureOutput output;
    EXPECT_THROW(confirm_action("Go?"), std::runtime_error);
}

struct ConfirmCase {
    std::string input;
    bool default_value;
    bool expected;
};

// The input is printed quoted through PrintToString, so spaces and line breaks stay visible in
// failure output.
void PrintTo(const ConfirmCase& param, std::ostream* out) {
    *out << testing::PrintToString(param.input) << " default " << param.default_value;
}

class ConfirmTable : public testing::TestWithParam<ConfirmCase> {};

// After stripping, only "y" or "yes" in any case means yes, and a blank answer takes the default.
// "ye", "1" and "yes please" mean no even when the default is yes. The hint shows the default as
// the capital letter.
TEST_P(ConfirmTable, AnswersYesOnlyToYAndYes) {
    const ConfirmCase& param = GetParam();
    PipedInput input(param.input);
    const mivo_test::CaptureOutput output;
    EXPECT_EQ(confirm_action("Open URL in browser?", param.default_value), param.expected);
    EXPECT_EQ(output.out(),
              param.default_value ? "Open URL in browser? [Y/n]: " : "Open URL in browser? [y/N]: ");
}

INSTANTIATE_TEST_SUITE_P(Questions, ConfirmTable,
                         testing::Values(ConfirmCase{"y\n", false, true}, ConfirmCase{"Y\n", false, true},
                                         ConfirmCase{"yes\n", false, true},
                                         ConfirmCase{" yEs \t\n", false, true},
                                         ConfirmCase{"n\n", true, false}, ConfirmCase{"no\n", true, false},
                                         ConfirmCase{"ye\n", true, false}, ConfirmCase{"1\n", true, false},
                                         ConfirmCase{"yes please\n", true, false},
                                         ConfirmCase{"\n", false, false}, ConfirmCase{"  \n", true, true}));

// Controls in the question, the ESC byte and the C1 character U+0085 alike, are written out as \x
// escapes, while the answer is read normally.
TEST(ConfirmAction, ControlsInTheQuestionAreShownEscaped) {
    PipedInput input("y\n");
    const mivo_test::CaptureOutput output;
    EXPECT_TRUE(confirm_action("Remove a\x1b[2J\u0085?"));
    EXPECT_EQ(output.out(), "Remove a\\x1b[2J\\x85? [y/N]: ");
}

// Whether the main thread sleeps, as it does once a question waits for its answer (and nowhere before).
bool main_thread_sleeps() {
    // On Linux the main thread's id equals the process id, so this path reads the main thread's
    // stat entry; a first field of "S" is taken as sleeping.
    const auto fields = mivo_test::stat_fields("/proc/self/task/" + std::to_string(::getpid()) + "/stat");
    return !fields.empty() && fields.front() == "S";
}

// SIGINT while a question waits on an open, empty pipe.
class InterruptWhileWaiting : public testing::Test {
  protected:
    // Installed before the sender thread starts, so the SIGINT it sends reaches the program's
    // handler.
    void SetUp() override { terminal::install_interrupt_handler(); }
    void TearDown() override {
        // Joined first, so the signal has surely been sent before the flag is checked.
        sender_.join();
        EXPECT_FALSE(terminal::interrupt_pending()) << "the flag is cleared where it is handled";
    }
    // Once the question waits, however slowly the test got there; a question that never waits gets it after
    // half a minute.
    void interrupt_soon() {
        sender_ = std::thread([] {
            // Polls every millisecond for up to thirty seconds, then waits 10 ms more after the
            // main thread is seen sleeping, so the read has begun before the signal arrives.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!main_thread_sleeps() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(10ms);
            ::kill(::getpid(), SIGINT);
        });
    }

    // An empty pipe left open, so a read waits instead of seeing end of input.
    PipedInput input_{""};
    std::thread sender_;
};

// The cancellation becomes a CLIError carrying the message, with the Interrupted exception nested
// inside it, which rethrow_if_nested brings back out.
TEST_F(InterruptWhileWaiting, AtTextPromptIsCancelledWithInterruptAsCause) {
    const mivo_test::CaptureOutput output;
    interrupt_soon();
    try {
        prompt_for_input("User Secret", std::nullopt, true);
        ADD_FAILURE() << "no error";
    } catch (const CLIError& e) {
        EXPECT_STREQ(e.what(), "Operation cancelled by user");
        EXPECT_THROW(std::rethrow_if_nested(e), Interrupted);
    }
}

// At a yes-or-no question the interrupt answers no, even with a yes default, and raises no error;
// only the prompt itself is written.
TEST_F(InterruptWhileWaiting, AtQuestionAnswersNo) {
    const mivo_test::CaptureOutput output;
    interrupt_soon();
    EXPECT_FALSE(confirm_action("Open URL in browser?", true));
    EXPECT_EQ(output.out(), "Open URL in browser? [Y/n]: ");
}

// --- On a pseudo-terminal: the hidden answer is not echoed, and echo is back afterwards, also after SIGINT.

// Reads what the child writes until `wanted` has appeared, or the deadline passes.
bool read_until(int master, std::string& seen, const std::string& wanted) {
    // One ten-second deadline covers the whole wait. A poll that times out or is interrupted just
    // loops, and the deadline check ends it. A read of zero or an error, as when the child has
    // closed the terminal, ends the wait as a failure.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

void report(const std::string& text) {
    // A raw write to descriptor 1, unbuffered, so each report reaches the terminal at once; the
    // child leaves through _exit, which does not flush stdio buffers.
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::string echo_state() {
    termios attributes{};
    ::tcgetattr(STDIN_FILENO, &attributes);
    // Reports the ECHO bit of the terminal on standard input, which in the child is the
    // pseudo-terminal.
    return (attributes.c_lflag & ECHO) != 0 ? "echo on" : "echo off";
}

// The child's whole life: two hidden prompts, the second one interrupted.
[[noreturn]] void run_child() {
    // Any unexpected exception becomes a line in the transcript, so the parent's exact comparison
    // fails visibly instead of the child dying silently.
    try {
        terminal::install_interrupt_handler();
        report("<" + echo_state() + ">\n");
        const std::string answer = prompt_for_input("User Secret", std::nullopt, true);
        report("[answer " + answer + ", " + echo_state() + "]\n");
        try {
            prompt_for_input("Client API Key", std::nullopt, true);
        } catch (const CLIError& e) {
            report("[" + std::string(e.what()) + ", " + echo_state() + "]\n");
        }
    } catch (...) {
        report("[unexpected error]\n");
    }
    ::_exit(0);
}

TEST(HiddenEntryOnTerminal, DoesNotEchoAndRestoresEcho) {
    int master = -1;
    // The child gets the pseudo-terminal as its controlling terminal and standard streams; the
    // parent gets the master side for reading and typing.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // run_child does not return, so the child never runs the parent's code below.
    if (child == 0) run_child();

    std::string seen;
    const bool prompted = read_until(master, seen, "User Secret: ");
    if (prompted) {
        const std::string typed = "hunter2\n";
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    // Each step waits only if the one before succeeded. The terminal turns output "\n" into
    // "\r\n", which is why the markers end that way.
    const bool answered = prompted && read_until(master, seen, "echo on]\r\n");
    const bool prompted_again = answered && read_until(master, seen, "Client API Key: ");
    if (prompted_again) {
        EXPECT_EQ(::write(master, "\x03", 1), 1);  // Ctrl-C: SIGINT from the terminal
    }
    const bool cancelled =
        prompted_again && read_until(master, seen, "[Operation cancelled by user, echo on]\r\n");

    // Waits up to ten seconds without blocking; a child still alive then is killed and reaped, so
    // the test cannot hang.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::close(master);

    // The whole transcript is printed when any step fails.
    EXPECT_TRUE(prompted && answered && prompted_again && cancelled) << seen;
    // The answer appears once, in the child's report, never as an echo; a line break follows the prompt.
    EXPECT_EQ(seen,
              "<echo on>\r\n"
              "User Secret: \r\n"
              "[answer hunter2, echo on]\r\n"
              "Client API Key: \r\n"
              "[Operation cancelled by user, echo on]\r\n");
    // The child must exit with status 0 through its own _exit, not be killed by the deadline.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace mivo_cli
