#include "mivo_cli/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>
#include <utility>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::terminal {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
// Written only before the handlers are installed; read by them afterwards.
int pipe_fds[2] = {-1, -1};
std::string interrupted_line;  // the line that reports an interrupt
int saved_out = -1;            // a copy of standard output's descriptor

// Set while standard output is written (OutputWrite), and once SIGINT has swapped it away meanwhile.
static_assert(std::atomic<bool>::is_always_lock_free, "the handlers read the flags");
std::atomic<bool> output_underway = false;
std::atomic<bool> output_swapped = false;

// What the signals that end the run undo. Each value is written while its flag is clear and announced by
// setting the flag, so a handler, in whichever thread it runs, reads only complete values.
std::atomic<bool> terminal_held = false;
termios held_attributes{};
// The attributes the run set on the held terminal, set again after a stop while both flags are set.
std::atomic<bool> terminal_changed = false;
termios changed_attributes{};
std::atomic<bool> file_held = false;
char held_path[PATH_MAX] = {};

// Set by SIGINT and kept for the rest of the run: from then on the run is ending, and a standard error that
// nobody reads does not hold it.
volatile std::sig_atomic_t interrupt_came = 0;
std::atomic<bool> err_given_up = false;

// What the run has done that cannot be undone (read outside the handlers only).
bool committed = false;
std::string done_text;

// The write of write_err_unblocked. A piece goes out only once poll finds room for it, and is no larger than
// a pipe with room then takes whole, so write() never blocks. Async-signal-safe.
void write_err_piecewise(const char* text, std::size_t size, bool ending) noexcept {
    constexpr int WAIT_MS = 500;
    while (size > 0) {
        const bool bounded = ending || interrupt_came != 0;
        if (bounded && err_given_up.load()) return;
        // Until an interrupt comes, the wait ends only with room or with the interrupt (the self-pipe).
        pollfd fds[2] = {{STDERR_FILENO, POLLOUT, 0}, {bounded ? -1 : pipe_fds[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, bounded ? WAIT_MS : -1);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0 && bounded) {
            err_given_up = true;
            return;
        }
        if ((fds[0].revents & POLLNVAL) != 0) return;
        if (fds[0].revents == 0) continue;
        const ssize_t written = ::write(STDERR_FILENO, text, std::min<std::size_t>(size, PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void undo_held() noexcept {
    terminal_changed = false;  // a stop meanwhile does not change the terminal again
    if (terminal_held.load()) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &held_attributes);
        write_err_piecewise("\n", 1, true);
    }
    if (file_held.load()) ::unlink(held_path);
}

extern "C" void on_sigint(int) {
    const int saved_errno = errno;
    interrupt_flag = 1;
    interrupt_came = 1;
    // A write of standard output may block for as long as nobody reads, and once part of it went out the C
    // library writes the rest: in place of standard output goes a descriptor that fails every write (the
    // self-pipe's read end), so the write returns now.
    if (output_underway.load() && saved_out >= 0) {
        ::dup2(pipe_fds[0], STDOUT_FILENO);
        output_swapped = true;
    }
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

// Every catchable signal whose default action ends the process, SIGINT aside. Those that a fault of the
// running code raises (and abort()) come at once: they are never held back.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr int OTHER_END_SIGNALS[] = {
    SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM,
    SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The end signals that can be held back, real-time signals included.
sigset_t end_signal_set() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : OTHER_END_SIGNALS) ::sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        ::sigaddset(&set, signal_number);
    return set;
}

extern "C" void on_end_signal(int signal_number) {
    undo_held();
    // The signal is blocked while this runs: raised again with its default action, it ends the run as
    // soon as this returns, and the parent sees the run ended by it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

// Installs the action only over the default one: a signal ignored at start (nohup, a background job)
// stays ignored, and one that a runtime already handles (a sanitizer) keeps its handler. One call where the
// action was the default, as it almost always is; every signal is held back meanwhile (AllSignalsBlocked),
// and putting SIG_IGN back drops one that came in between.
void install_over_default(int signal_number, const struct sigaction& action) {
    struct sigaction previous {};
    if (::sigaction(signal_number, &action, &previous) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    if (previous.sa_handler != SIG_DFL) ::sigaction(signal_number, &previous, nullptr);
}

class AllSignalsBlocked {
  public:
    AllSignalsBlocked() noexcept {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t saved_{};
};

void install_end_handlers() {
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    action.sa_mask = end_signal_set();  // one of them at a time
    for (const int signal_number : FAULT_SIGNALS) install_over_default(signal_number, action);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (::sigismember(&action.sa_mask, signal_number) == 1) install_over_default(signal_number, action);
    }
}

// --- Stopped and continued: while the run is stopped, a held terminal is as it was before the run changed
// it, as a shell may not put its own settings back; once the run goes on, the change is made again, as a
// shell may have put its own settings back.

bool terminal_to_change() noexcept { return terminal_held.load() && terminal_changed.load(); }

constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Whether the run may set the terminal's attributes: not from the background of its controlling terminal,
// which the shell holds meanwhile.
bool terminal_is_ours() noexcept {
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground <= 0 || foreground == ::getpgrp();
}

// Does `step` with the signal's default action and the signal let through; in a stop handler, where it
// is held back otherwise.
template <typename Step>
void by_default_action(int signal_number, const Step& step) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    struct sigaction handler {};
    ::sigaction(signal_number, &default_action, &handler);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    sigset_t blocked;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &blocked);
    step();
    ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    ::sigaction(signal_number, &handler, nullptr);
}

extern "C" void on_stop_signal(int signal_number);

// Makes the run's change of the held terminal again. Continued in the background (bg), the run stops there
// by SIGTTOU, as any change of the terminal from the background does, until it goes on in the foreground
// (fg); the system lets the change through when SIGTTOU was ignored at start.
void change_terminal_again() noexcept {
    const auto change = [] { ::tcsetattr(STDIN_FILENO, TCSANOW, &changed_attributes); };
    struct sigaction ttou {};
    if (::sigaction(SIGTTOU, nullptr, &ttou) == 0 && ttou.sa_handler == on_stop_signal) {
        by_default_action(SIGTTOU, change);
    } else {
        change();
    }
}

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (terminal_held.load() && terminal_is_ours()) ::tcsetattr(STDIN_FILENO, TCSANOW, &held_attributes);
    by_default_action(signal_number, [signal_number] { ::raise(signal_number); });
    if (terminal_to_change()) change_terminal_again();
    errno = saved_errno;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal_number : STOP_SIGNALS) ::sigaddset(&action.sa_mask, signal_number);
    // Elsewhere the run goes on as if the default action had stopped it.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : STOP_SIGNALS) install_over_default(signal_number, action);
}

}  // namespace

void install_interrupt_handler() {
    if (pipe_fds[0] >= 0) return;
    interrupted_line = error_line(INTERRUPTED_MESSAGE);
    saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
    const AllSignalsBlocked blocked;
    install_over_default(SIGINT, action);
    install_end_handlers();
    install_stop_handlers();
}

void UndoneOnEnd::hold_terminal(const termios& saved, const termios& changed) noexcept {
    release();
    terminal_held = false;
    terminal_changed = false;
    held_attributes = saved;
    changed_attributes = changed;
    terminal_changed = true;
    terminal_held = true;
    held_ = &terminal_held;
}

void UndoneOnEnd::put_back_terminal() noexcept {
    // In this order, a stop at any point leaves the saved attributes set once the run goes on.
    terminal_changed = false;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &held_attributes);
    release();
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

OutputWrite::OutputWrite() noexcept : outer_(output_underway.exchange(true)) {}

OutputWrite::~OutputWrite() {
    output_underway = outer_;
    // Once nothing is underway, SIGINT swaps nothing more.
    if (!outer_ && output_swapped.exchange(false)) ::dup2(saved_out, STDOUT_FILENO);
}

bool OutputWrite::cut() const noexcept { return output_swapped.load(); }

void end_interrupted_run() noexcept {
    undo_held();
    write_err_piecewise(interrupted_line.data(), interrupted_line.size(), true);
    ::_exit(EXIT_GENERAL_ERROR);
}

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

void begin_run() noexcept {
    interrupt_came = interrupt_flag;
    err_given_up = false;
    committed = false;
    done_text.clear();
}

void commit_step() {
    throw_if_interrupted();
    committed = true;
}

bool interrupt_cancels() noexcept { return interrupt_pending() && !committed; }

void note_done(std::string what) {
    done_text = std::move(what);
    committed = true;
}

const std::string& done() noexcept { return done_text; }

void write_err_unblocked(std::string_view text) noexcept {
    write_err_piecewise(text.data(), text.size(), false);
}

}  // namespace mivo_cli::terminal
