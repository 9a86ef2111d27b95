// Ctrl-C wherever a run waits: at each login prompt on a real terminal, during each request of the
// integrations flows, the login and the user creation, at the questions of add and remove, and at a standard
// output that nobody reads, at a standard error that nobody reads, and around a step that cannot be undone.
// The signals that end the run, and those that stop it, at a hidden prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/unique_fd.hpp"
#include "support/browser.hpp"
#include "support/integrations_session.hpp"
#include "support/session_file.hpp"

namespace mivo_test {
namespace {

using namespace std::chrono_literals;

// --- On a pseudo-terminal: each login prompt, interrupted by Ctrl-C typed at it.

void tell(int fd, const void* data, std::size_t size) {
    [[maybe_unused]] const auto written = ::write(fd, data, size);
}

// What a forked child does, in async-signal-safe calls only: the test has other threads.

// Runs the binary with the terminal as its standard input, output and error.
[[noreturn]] void exec_on(int terminal, int master, char* const argv[], char* const envp[]) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
    ::close(master);
    ::close(terminal);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// A shell, leader of the terminal's session: starts the run as a job of its own in the foreground (the stop
// of a session leader's own group is dropped by the system: no shell would see it), with `ignored` ignored.
// Then it does what the test asks through `control` and answers through `report`: 'w' waits until the
// job stops or ends and reports how; 'b' takes the terminal back and puts the shell's own settings on it,
// as bash does when its job stops; 'f' gives the job the foreground. Once the test closes `control` it
// waits for the job and ends as the job ended.
[[noreturn]] void play_shell(int terminal, int master, int control, int report,
                             const std::vector<int>& ignored, char* const argv[], char* const envp[]) {
    termios own{};
    ::tcgetattr(terminal, &own);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        // Taking the foreground from the background would stop the job by SIGTTOU.
        sigset_t ttou;
        ::sigemptyset(&ttou);
        ::sigaddset(&ttou, SIGTTOU);
        sigset_t mask;
        ::sigprocmask(SIG_BLOCK, &ttou, &mask);
        ::tcsetpgrp(terminal, ::getpid());
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (const int signal : ignored) ::sigaction(signal, &ignore, nullptr);
        exec_on(terminal, master, argv, envp);
    }
    ::close(master);
    ::sigaction(SIGTTOU, &ignore, nullptr);
    tell(report, &job, sizeof job);
    int status = 0;
    bool ended = false;
    for (char command = 0; ::read(control, &command, 1) == 1;) {
        if (command == 'w') {
            ::waitpid(job, &status, WUNTRACED);
            ended = !WIFSTOPPED(status);
            tell(report, &status, sizeof status);
        } else {
            ::tcsetpgrp(terminal, command == 'f' ? job : ::getpgrp());
            if (command == 'b') ::tcsetattr(terminal, TCSADRAIN, &own);
            tell(report, &command, 1);
        }
    }
    if (!ended) ::waitpid(job, &status, 0);
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    ::_exit(127);
}

// The binary on a fresh pseudo-terminal as its controlling terminal: the terminal's only process, or the
// job of a shell that the test plays (AsJob). The test keeps the terminal's other end open too, so its
// settings can still be read after the run has ended.
class TerminalRun {
  public:
    struct AsJob {
        std::vector<int> ignored;  // the signals ignored at start
    };

    TerminalRun(const std::vector<std::string>& args, const std::filesystem::path& home,
                const std::optional<AsJob>& job = std::nullopt) {
        if (::openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        std::vector<std::string> argv_text{MIVO_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string home_entry = "HOME=" + home.string();
        char* envp[] = {home_entry.data(), nullptr};
        int control[2] = {-1, -1};
        int report[2] = {-1, -1};
        if (job && (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe2");
        control_.reset(control[1]);
        report_.reset(report[0]);
        const mivo_cli::UniqueFd shell_control(control[0]);
        const mivo_cli::UniqueFd shell_report(report[1]);
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            no_core_file();
            ::setsid();
            ::ioctl(terminal_, TIOCSCTTY, 0);
            if (!job) exec_on(terminal_, master_, argv.data(), envp);
            ::close(control_.get());
            ::close(report_.get());
            play_shell(terminal_, master_, shell_control.get(), shell_report.get(), job->ignored, argv.data(),
                       envp);
        }
        if (job && !from_shell(&job_, sizeof job_)) throw std::runtime_error("no job started");
    }
    ~TerminalRun() {
        if (job_ > 0 && !exit_status_) ::kill(job_, SIGKILL);
        if (child_ > 0 && !exit_status_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(master_);
        ::close(terminal_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the run writes until `wanted` has appeared after what was waited for before; false
    // when it does not come.
    bool wait_for(const std::string& wanted) {
        std::size_t at = std::string::npos;
        if (!read_until([&] { return (at = seen_.find(wanted, read_from_)) != std::string::npos; }))
            return false;
        read_from_ = at + wanted.size();
        return true;
    }

    void send(int signal) const { ::kill(job_ > 0 ? job_ : child_, signal); }

    // Of a job: the shell takes the terminal back ('b') or gives the job the foreground ('f').
    void shell(char command) {
        tell(control_.get(), &command, 1);
        char done = 0;
        EXPECT_TRUE(from_shell(&done, 1)) << command;
    }

    // Of a job: the signal that stops it next, 0 when it ends first, -1 when it does neither before the run
    // would count as hung.
    int next_stop() {
        tell(control_.get(), "w", 1);
        int status = 0;
        if (!from_shell(&status, sizeof status)) return -1;
        return WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
    }

    void type(const std::string& text) {
        EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    bool echo() const {
        termios attributes{};
        ::tcgetattr(terminal_, &attributes);
        return (attributes.c_lflag & ECHO) != 0;
    }

    // Whether echo is `on` before the run would count as hung.
    bool echo_turns(bool on) {
        return read_until([&] { return echo() == on; });
    }

    // The exit code, or -1 when the run did not end by itself or ended by a signal.
    int wait_exit() {
        control_.reset();  // a job's shell then waits for it and ends as it ended
        int status = 0;
        if (!read_until([&] { return ::waitpid(child_, &status, WNOHANG) != 0; })) return -1;
        exit_status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The signal that ended the run, 0 when none did.
    int end_signal() const {
        return exit_status_ && WIFSIGNALED(*exit_status_) ? WTERMSIG(*exit_status_) : 0;
    }

    const std::string& output() const { return seen_; }

  private:
    // Reads what the run writes until `done` holds (a run blocked on a full terminal would never get on);
    // false when the run would count as hung first.
    template <typename Done>
    bool read_until(const Done& done) {
        const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some();
        }
        return true;
    }

    void read_some() {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, 10) <= 0) return;
        char buffer[256];
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0) seen_.append(buffer, static_cast<std::size_t>(count));
    }

    // Reads the shell's answer, before the run would count as hung; what the run writes meanwhile is read
    // too.
    bool from_shell(void* data, std::size_t size) {
        pollfd fd{report_.get(), POLLIN, 0};
        return read_until([&] { return ::poll(&fd, 1, 0) == 1; }) &&
               ::read(report_.get(), data, size) == static_cast<ssize_t>(size);
    }

    int master_ = -1;
    int terminal_ = -1;
    pid_t child_ = -1;
    pid_t job_ = -1;
    mivo_cli::UniqueFd control_;  // to a job's shell
    mivo_cli::UniqueFd report_;   // from it
    std::optional<int> exit_status_;
    std::string seen_;
    std::size_t read_from_ = 0;
};

TEST(LoginPromptInterrupt, CancelsTheLoginAndRestoresTheTerminal) {
    struct Case {
        std::string prompt;
        std::vector<std::string> answers;  // to the prompts before it
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"Client API Key: ", {}, true},
        {"Username (User Identifier): ", {"mivo-live-typed-key\n"}, false},
        {"User Secret: ", {"mivo-live-typed-key\n", "alice\n"}, true},
    };
    const std::vector<std::string> prompts = {
        "Client API Key: ", "Username (User Identifier): ", "User Secret: "};
    FakeService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        const TempDir home;
        TerminalRun run({"auth", "login", "--api-url", service.base_url()}, home.path());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(run.wait_for(prompts[i])) << run.output();
            run.type(c.answers[i]);
        }
        ASSERT_TRUE(run.wait_for(c.prompt)) << run.output();
        EXPECT_EQ(run.echo(), !c.hidden);
        run.type("\x03");
        EXPECT_EQ(run.wait_exit(), 2) << run.output();
        // The terminal ends lines with "\r\n".
        const std::string line = error("Authentication failed: Operation cancelled by user");
        EXPECT_TRUE(run.wait_for(line.substr(0, line.size() - 1) + "\r\n")) << run.output();
        EXPECT_TRUE(run.echo());
        EXPECT_EQ(read_session_file(home.path()), std::nullopt);
    }
    EXPECT_TRUE(service.requests().empty());
}

// Each signal that ends the run, SIGQUIT typed as Ctrl-\, at each hidden prompt: echo comes back on and the
// line ends before the run ends by that signal. (A sanitizer build keeps its own handlers of the signals
// that faults raise, so those are not sent.)
TEST(HiddenPromptEndSignal, RestoresTheTerminalAndEndsByTheSignal) {
    struct Case {
        std::string prompt;
        std::vector<std::pair<std::string, std::string>> before;  // earlier prompts and their answers
    };
    const std::vector<Case> cases = {
        {"Client API Key: ", {}},
        {"User Secret: ",
         {{"Client API Key: ", "mivo-live-typed-key\n"}, {"Username (User Identifier): ", "alice\n"}}},
    };
    FakeService service;
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGABRT, SIGRTMIN}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.prompt + strsignal(signal));
            const TempDir home;
            TerminalRun run({"auth", "login", "--api-url", service.base_url()}, home.path());
            for (const auto& [prompt, answer] : c.before) {
                ASSERT_TRUE(run.wait_for(prompt)) << run.output();
                run.type(answer);
            }
            ASSERT_TRUE(run.wait_for(c.prompt)) << run.output();
            EXPECT_FALSE(run.echo());
            if (signal == SIGQUIT) {
                run.type("\x1c");
            } else {
                run.send(signal);
            }
            EXPECT_EQ(run.wait_exit(), -1) << run.output();
            EXPECT_EQ(run.end_signal(), signal);
            EXPECT_TRUE(run.echo());
            EXPECT_TRUE(run.wait_for("\r\n")) << run.output();
            EXPECT_TRUE(run.output().ends_with(c.prompt + "\r\n")) << run.output();
            EXPECT_EQ(read_session_file(home.path()), std::nullopt);
        }
    }
    EXPECT_TRUE(service.requests().empty());
}

// Ctrl-Z (or SIGTTIN, SIGTTOU) at a hidden prompt, under a shell that puts its own settings back while its
// job is stopped: the run stops by that signal with the terminal as it was before the prompt, and once it
// goes on in the foreground (fg, or bg first) echo is off again, so the secret typed then is not shown.
// Stop signals ignored at start stay ignored.
TEST(HiddenPromptStop, GivesTheTerminalBackWhileStoppedAndTakesItAgainInTheForeground) {
    struct Case {
        std::string name;
        int signal;       // 0: Ctrl-Z typed
        bool background;  // continued in the background first (bg), then in the foreground (fg)
        bool ignored;     // SIGTSTP, SIGTTIN and SIGTTOU ignored at start
    };
    const std::vector<Case> cases = {
        {"Ctrl-Z, fg", 0, false, false},           {"Ctrl-Z, bg, fg", 0, true, false},
        {"SIGTSTP, fg", SIGTSTP, false, false},    {"SIGTTIN, fg", SIGTTIN, false, false},
        {"SIGTTOU, bg, fg", SIGTTOU, true, false}, {"Ctrl-Z, SIGTTIN, SIGTTOU ignored", 0, false, true},
    };
    const std::string secret = "typed-after-the-stop";
    FakeService service;
    service.reply_json("POST", "/clients/oauth-token", 200,
                       envelope({{"token", "eyJhbGciOiJIUzI1NiJ9.new.sig"},
                                 {"token_type", "Bearer"},
                                 {"expires_at", "2030-05-06T07:08:09Z"},
                                 {"is_revoked", false},
                                 {"user_id", 7}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir home;
        const std::vector<int> ignored =
            c.ignored ? std::vector<int>{SIGTSTP, SIGTTIN, SIGTTOU} : std::vector<int>{};
        TerminalRun run({"auth", "login", "--api-url", service.base_url()}, home.path(),
                        TerminalRun::AsJob{ignored});
        ASSERT_TRUE(run.wait_for("Client API Key: ")) << run.output();
        run.type("mivo-live-typed-key\n");
        ASSERT_TRUE(run.wait_for("Username (User Identifier): ")) << run.output();
        run.type("alice\n");
        ASSERT_TRUE(run.wait_for("User Secret: ")) << run.output();
        EXPECT_FALSE(run.echo());
        if (c.signal == 0) {
            run.type("\x1a");
        } else {
            run.send(c.signal);
        }
        if (c.ignored) {
            run.send(SIGTTIN);
            run.send(SIGTTOU);
        } else {
            EXPECT_EQ(run.next_stop(), c.signal == 0 ? SIGTSTP : c.signal);
            EXPECT_TRUE(run.echo());
            run.shell('b');
            if (c.background) {
                run.send(SIGCONT);
                EXPECT_EQ(run.next_stop(), SIGTTOU);
                EXPECT_TRUE(run.echo());
            }
            run.shell('f');
            run.send(SIGCONT);
            EXPECT_TRUE(run.echo_turns(false));
        }
        run.type(secret + "\n");
        EXPECT_EQ(run.wait_exit(), 0) << run.output();
        EXPECT_EQ(run.output().find(secret), std::string::npos) << run.output();
        EXPECT_TRUE(run.echo());
        EXPECT_NE(read_session_file(home.path()), std::nullopt);
    }
    const auto requests = service.requests();
    EXPECT_EQ(requests.size(), cases.size());
    for (const auto& request : requests)
        EXPECT_NE(request.body.find(secret), std::string::npos) << request.body;
}

// --- Each request of the integrations flows, interrupted while the service keeps it waiting.

struct HeldRequest {
    std::vector<std::string> args;  // "URL" stands for the service's address
    std::string input;
    std::string held;      // "METHOD path" of the request the service holds back
    std::string progress;  // the last line before it, if any
    std::vector<std::string> sent;
    bool signed_in = true;  // else no session is stored, and none may be after the run
};

void PrintTo(const HeldRequest& c, std::ostream* out) {
    for (const auto& arg : c.args) *out << arg << " ";
    *out << "- " << c.held;
}

const std::string EXISTS = "GET /connectors/github/integration-exists";
const std::string START = "POST /connectors/github/integrations";
const std::string ACCOUNT = "/connectors/github/integrations/octo";

class RequestInterrupt : public IntegrationsCli, public testing::WithParamInterface<HeldRequest> {
  protected:
    // What a service with one connector, github, and one integration of it answers.
    static Json reply_to(const std::string& path) {
        if (path == "/connectors") return {{"github", {{"name", "github"}}}};
        if (path == "/clients/user") {
            return envelope(
                {{"id", "u-1"}, {"integrations", {{{"connector", "github"}, {"user_identifier", "octo"}}}}});
        }
        return envelope(
            {{"success", true}, {"has_integration", false}, {"url", "https://auth.example.test/"}});
    }
};

TEST_P(RequestInterrupt, EndsTheRunAndSendsNothingMore) {
    const HeldRequest& c = GetParam();
    // Interrupted once the service holds the request, however slowly the run got there. The service would
    // answer only after twice the time the run is given, so a run that waits for the answer is killed.
    std::atomic<bool> holding = false;
    FakeService service([&](const RecordedRequest& request) {
        Reply reply{.body = reply_to(request.path).dump()};
        if (request.method + " " + request.path == c.held) {
            reply.delay = 2 * HANG_LIMIT;
            holding = true;
        }
        return reply;
    });
    if (c.signed_in) {
        write_session(service.base_url());
    } else {
        sign_out();
    }
    std::vector<std::string> args = c.args;
    for (auto& arg : args) {
        if (arg == "URL") arg = service.base_url();
    }
    const CliResult result =
        run(args, CliOptions{.input = c.input, .interrupt_once = [&] { return holding.load(); }});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(result.err, error("Operation cancelled by user"));
    if (c.progress.empty()) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_TRUE(result.out.ends_with(info(c.progress))) << result.out;
    }
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) sent.push_back(request.method + " " + request.path);
    EXPECT_EQ(sent, c.sent);
    if (!c.signed_in) {
        EXPECT_EQ(read_session_file(home.path()), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, RequestInterrupt,
    testing::Values(
        HeldRequest{
            {"integrations"}, "", "GET /clients/user", "Loading connectors...", {"GET /clients/user"}},
        HeldRequest{{"integrations", "list"},
                    "",
                    "GET /connectors",
                    "Loading connectors...",
                    {"GET /clients/user", "GET /connectors"}},
        HeldRequest{{"integrations", "add", "github"},
                    "",
                    "GET /connectors",
                    "Validating connector...",
                    {"GET /connectors"}},
        HeldRequest{{"integrations", "add", "github"},
                    "",
                    EXISTS,
                    "Validating connector...",
                    {"GET /connectors", EXISTS}},
        HeldRequest{{"integrations", "add", "github"},
                    "",
                    START,
                    "Initiating OAuth flow for github...",
                    {"GET /connectors", EXISTS, START}},
        HeldRequest{
            {"integrations", "remove", "github", "octo"}, "", "GET /clients/user", "", {"GET /clients/user"}},
        HeldRequest{{"integrations", "remove", "github", "octo"},
                    "y\n",
                    "DELETE " + ACCOUNT,
                    "Removing integration...",
                    {"GET /clients/user", "DELETE " + ACCOUNT}},
        HeldRequest{{"integrations", "select", "github", "octo"},
                    "",
                    "POST " + ACCOUNT,
                    "Selecting integration...",
                    {"GET /clients/user", "POST " + ACCOUNT}},
        HeldRequest{{"integrations", "show", "github"}, "", "GET /clients/user", "", {"GET /clients/user"}},
        HeldRequest{{"integrations", "show", "github", "octo"}, "", "GET " + ACCOUNT, "", {"GET " + ACCOUNT}},
        HeldRequest{{"auth", "login", "--api-url", "URL", "mivo-live-0123456789abcdef", "alice", "s3cret"},
                    "",
                    "POST /clients/oauth-token",
                    "Authenticating...",
                    {"POST /clients/oauth-token"},
                    false},
        HeldRequest{{"users", "create", "bob"},
                    "",
                    "POST /clients/register-user",
                    "Creating user 'bob'...",
                    {"POST /clients/register-user"}}));

// --- Standard output that nobody reads: Ctrl-C ends the run at once all the same.

class BlockedOutputInterrupt : public IntegrationsCli {};

TEST_F(BlockedOutputInterrupt, EndsTheRunAtOnceWithAPrefixOfTheOutput) {
    Json entries = Json::array();
    for (int i = 0; i < 20'000; ++i)
        entries.push_back({{"connector", "github"}, {"user_identifier", "user-" + std::to_string(i)}});
    user_has(entries);
    const CliResult whole = run({"integrations", "show", "github"}, CliOptions{});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;

    // Whether half the pipe is read once it is full, so that the run's next write goes out in part before it
    // waits again: SIGINT then cuts a write that has begun, not only one that waits for room.
    for (const bool read_half_first : {false, true}) {
        SCOPED_TRACE(read_half_first ? "a write cut in the middle" : "a write that waits for room");
        // A pipe (a FIFO, opened for reading first so the run's open does not wait) that nobody reads until
        // the run has ended, but for that half. SIGINT comes once it is full and the run waits to write. A
        // run that went on writing after it would wait for room still, and be killed.
        const TempDir folder;
        const std::filesystem::path fifo = folder.path() / "out";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const mivo_cli::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader.get(), 0);
        // A writing end of the test's own, never written to, tells when the pipe is full, whatever the sizes
        // of the run's writes: a byte count would hold only for writes of whole pages.
        const mivo_cli::UniqueFd probe(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(probe.get(), 0);
        const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
        ASSERT_GT(whole.out.size(), 4u * static_cast<std::size_t>(capacity));

        std::string written;
        const auto read_some = [&](std::size_t most) {
            std::vector<char> buffer(most);
            for (ssize_t count; most > 0 && (count = ::read(reader.get(), buffer.data(), most)) > 0;) {
                written.append(buffer.data(), static_cast<std::size_t>(count));
                most -= static_cast<std::size_t>(count);
            }
        };
        bool half_to_read = read_half_first;
        const auto waits = [&] {
            pollfd room{probe.get(), POLLOUT, 0};
            if (::poll(&room, 1, 0) != 0) return false;
            if (!half_to_read) return true;
            read_some(static_cast<std::size_t>(capacity / 2));
            half_to_read = false;
            return false;
        };
        const CliResult result =
            run({"integrations", "show", "github"},
                CliOptions{.interrupt_once = waits, .interrupt_delay = 200ms, .output_file = fifo});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
        EXPECT_EQ(result.err, error("Operation cancelled by user"));

        read_some(whole.out.size());
        EXPECT_LT(written.size(), whole.out.size());
        EXPECT_TRUE(whole.out.starts_with(written))
            << "differs at byte "
            << std::mismatch(written.begin(), written.end(), whole.out.begin()).first - written.begin();
    }
}

// --- Around a step that cannot be undone: a save (a login's, a logout's), the browser's start. SIGINT is
// sent as the run enters one exact system call: one before the step begins cancels the run and leaves all as
// it was; one once it has begun lets it finish, and the run reports it done.

struct StepCase {
    std::string name;
    std::vector<std::string> args;  // "URL" stands for the service's address
    std::string input;
    SignalAtCall at;
    bool done;            // whether the step is to be done
    std::string out_end;  // the end of standard output when it is
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class StepInterrupt : public IntegrationsCli, public testing::WithParamInterface<StepCase> {};

TEST_P(StepInterrupt, CancelsBeforeTheStepAndReportsItDoneAfter) {
    const StepCase& c = GetParam();
    service.reply_json("POST", "/clients/oauth-token", 200,
                       envelope({{"token", "token-new"}, {"expires_at", "2030-01-02T03:04:05"}}));
    reply_oauth_start();
    offer_github(false);
    const auto stored = read_session_file(home.path());
    std::vector<std::string> args = c.args;
    for (auto& arg : args) {
        if (arg == "URL") arg = service.base_url();
    }
    const RecordingBrowser browser;
    // A traced run is slow: it keeps the default time-out.
    const CliResult result = run(
        args, CliOptions{.input = c.input, .env = {{"BROWSER", browser.command()}}, .signal_at_call = c.at});
    EXPECT_FALSE(result.timed_out);
    const auto session = read_session_file(home.path());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(session_file().parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"});
    if (c.done) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.ends_with(c.out_end)) << result.out;
    } else {
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
        EXPECT_EQ(result.err, error("Operation cancelled by user"));
        EXPECT_EQ(session, stored);
    }
    const bool launching = c.args[0] == "integrations";
    EXPECT_EQ(browser.wait(c.done && launching ? 10s : 300ms).has_value(), c.done && launching);
    if (!launching && c.done) {
        EXPECT_NE(session, stored);
    }
}

// The save syncs its new file, then renames it into place; the browser's start makes a pipe (the second of
// the run: the first is the interrupt's), then forks.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepInterrupt,
    testing::Values(StepCase{"LoginBeforeTheRename",
                             {"auth", "login", "--api-url", "URL", "mivo-live-alice", "alice", "s3cret"},
                             "",
                             {SYS_fsync, SIGINT},
                             false,
                             ""},
                    StepCase{"LoginAtTheRename",
                             {"auth", "login", "--api-url", "URL", "mivo-live-alice", "alice", "s3cret"},
                             "",
                             {SYS_rename, SIGINT},
                             true,
                             success("Authentication successful!")},
                    StepCase{"LogoutBeforeTheRename", {"auth", "logout"}, "", {SYS_fsync, SIGINT}, false, ""},
                    StepCase{"LogoutAtTheRename",
                             {"auth", "logout"},
                             "",
                             {SYS_rename, SIGINT},
                             true,
                             success("Successfully logged out")},
                    StepCase{"BrowserBeforeTheFork",
                             {"integrations", "add", "github"},
                             "y\n",
                             {SYS_pipe2, SIGINT, 2},
                             false,
                             ""},
                    StepCase{"BrowserAtTheFork",
                             {"integrations", "add", "github"},
                             "y\n",
                             {SYS_clone, SIGINT},
                             true,
                             mivo_test::info("URL opened in browser.") +
                                 success("Integration initiated successfully")}),
    [](const testing::TestParamInfo<StepCase>& param) { return param.param.name; });

// --- Standard error a pipe that nobody reads, with room for one status line: Ctrl-C still ends the run,
// whose last lines give up.

struct FullErrorCase {
    std::string name;
    std::vector<std::string> args;
    bool signed_in;
    bool with_output;  // 2>&1
};

TEST(FullErrorPipeInterrupt, EndsTheRun) {
    const std::vector<FullErrorCase> cases = {
        {"not signed in", {"auth", "status"}, false, false},
        {"a request awaited", {"integrations"}, true, false},
        {"a request awaited, 2>&1", {"integrations"}, true, true},
    };
    // The service would answer only after twice the time a run is given, so a run that waits for the answer
    // is killed.
    std::atomic<bool> holding = false;
    FakeService service([&](const RecordedRequest&) {
        holding = true;
        return Reply{.body = "{}", .delay = 2 * HANG_LIMIT};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir home;
        if (c.signed_in) write_session(home.path(), stored_session(service.base_url()));
        const TempDir folder;
        const std::filesystem::path fifo = folder.path() / "err";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const mivo_cli::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        const mivo_cli::UniqueFd filler(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(filler.get(), 0);
        // Full, then one page read and all of it but ROOM written again: the pipe takes one line more.
        constexpr std::size_t PAGE = 4096, ROOM = 40;
        std::string block(PAGE, 'x');
        while (::write(filler.get(), block.data(), PAGE) > 0) {
        }
        ASSERT_EQ(::read(reader.get(), block.data(), PAGE), static_cast<ssize_t>(PAGE));
        ASSERT_EQ(::write(filler.get(), block.data(), PAGE - ROOM), static_cast<ssize_t>(PAGE - ROOM));
        // Interrupted while the request is awaited, or once the run has made its session folder (it then
        // writes its first line at once, and its next one waits).
        const auto waits = [&] {
            return c.signed_in ? holding.load() : std::filesystem::exists(home.path() / ".mivo");
        };
        holding = false;
        CliOptions options{.home = home.path(), .interrupt_once = waits, .interrupt_delay = 300ms};
        if (c.with_output) {
            options.output_file = fifo;
            options.error_to_output = true;
        } else {
            options.error_file = fifo;
        }
        const CliResult result = run_mivo(c.args, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    }
}

// --- At a question: an interrupt counts as no.

class QuestionInterrupt : public IntegrationsCli {
  protected:
    // Standard input stays open, so the run waits at the question that shows `question`.
    CliResult interrupted_at(const std::vector<std::string>& args, const std::string& question,
                             const std::map<std::string, std::string>& env = {}) {
        return run(args, CliOptions{.env = env, .interrupt_when = question, .keep_input_open = true});
    }
};

TEST_F(QuestionInterrupt, AddStopsAtTheFirstQuestionAndSkipsTheBrowserAtTheSecond) {
    reply_oauth_start();
    offer_github(true);
    const CliResult first =
        interrupted_at({"integrations", "add", "github"}, "add another integration? [y/N]: ");
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_TRUE(first.out.ends_with("[y/N]: " + success("Operation cancelled by user"))) << first.out;
    EXPECT_EQ(sent().size(), 2u);

    has_integration(false);
    const RecordingBrowser browser;
    const CliResult second = interrupted_at({"integrations", "add", "github"},
                                            "Open URL in browser? [y/N]: ", {{"BROWSER", browser.command()}});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out,
              info("Validating connector...") + url_block() + success("Integration initiated successfully"));
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(browser.wait(std::chrono::milliseconds(300)));
}

TEST_F(QuestionInterrupt, RemoveIsCancelled) {
    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}}}));
    const CliResult result = interrupted_at({"integrations", "remove", "github", "octo"}, "[y/N]: ");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.ends_with("[y/N]: " + info("Operation cancelled.") +
                                     success("Integration removal cancelled by user")))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /clients/user"});
}

}  // namespace
}  // namespace mivo_test
