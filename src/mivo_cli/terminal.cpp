#include "mivo_cli/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <system_error>

#include "mivo_cli/utils.hpp"

namespace mivo_cli::terminal {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
// Written only before the handler is installed; read by the handler afterwards.
int pipe_fds[2] = {-1, -1};

extern "C" void on_sigint(int) {
    const int saved_errno = errno;
    interrupt_flag = 1;
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

sigset_t end_signal_set() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : END_SIGNALS) ::sigaddset(&set, signal_number);
    return set;
}

// What the end signals undo. Each value is written while its flag is clear and announced by setting the
// flag, so the handler, in whichever thread it runs, reads only complete values.
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");
std::atomic<bool> terminal_held = false;
termios held_attributes{};
std::atomic<bool> file_held = false;
char held_path[PATH_MAX] = {};

extern "C" void on_end_signal(int signal_number) {
    if (terminal_held.load()) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &held_attributes);
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, "\n", 1);
    }
    if (file_held.load()) ::unlink(held_path);
    // The signal is blocked while this runs: raised again with its default action, it ends the run as
    // soon as this returns, and the parent sees the run ended by it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

void install_end_handlers() {
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    action.sa_mask = end_signal_set();  // one of them at a time
    for (const int signal_number : END_SIGNALS) {
        struct sigaction previous {};
        // A signal ignored at start (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        if (::sigaction(signal_number, &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
    }
}

}  // namespace

void install_interrupt_handler() {
    if (pipe_fds[0] >= 0) return;
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
    if (::sigaction(SIGINT, &action, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    install_end_handlers();
}

void UndoneOnEnd::hold_terminal(const termios& saved) noexcept {
    release();
    terminal_held = false;
    held_attributes = saved;
    terminal_held = true;
    held_ = &terminal_held;
}

void UndoneOnEnd::hold_file(const std::string& path) noexcept {
    release();
    file_held = false;
    // No file can be made at a longer path.
    if (path.size() >= sizeof held_path) return;
    path.copy(held_path, path.size());
    held_path[path.size()] = '\0';
    file_held = true;
    held_ = &file_held;
}

void UndoneOnEnd::release() noexcept {
    if (held_ != nullptr) *held_ = false;
    held_ = nullptr;
}

EndSignalsBlocked::EndSignalsBlocked() noexcept {
    const sigset_t end_signals = end_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &end_signals, &saved_);
}

EndSignalsBlocked::~EndSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool interrupt_pending() noexcept { return interrupt_flag != 0; }

void clear_interrupt() noexcept {
    interrupt_flag = 0;
    if (pipe_fds[0] < 0) return;
    char buffer[64];
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
}

int interrupt_fd() noexcept { return pipe_fds[0]; }

void throw_if_interrupted() {
    if (interrupt_pending()) throw Interrupted{};
}

}  // namespace mivo_cli::terminal
