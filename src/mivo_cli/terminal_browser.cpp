#include "mivo_cli/terminal_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mivo_cli/terminal.hpp"
#include "mivo_cli/unique_fd.hpp"
#include "mivo_cli/url.hpp"

namespace mivo_cli::terminal {

namespace {

constexpr const char* DEFAULT_OPENER = "xdg-open";

std::vector<std::string> browser_command(const std::string& url) {
    std::vector<std::string> words;
    if (const char* browser = std::getenv("BROWSER")) {
        // The words of BROWSER are separated by white space; no quoting is understood.
        const std::string_view text(browser);
        constexpr std::string_view blanks = " \t\n\v\f\r";
        for (std::size_t start = text.find_first_not_of(blanks); start != std::string_view::npos;) {
            const std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
            words.emplace_back(text.substr(start, end - start));
            start = text.find_first_not_of(blanks, end);
        }
    }
    if (words.empty()) words.emplace_back(DEFAULT_OPENER);
    words.push_back(url);
    return words;
}

// In a child: sends errno to the parent through the pipe, whose write end closes when exec succeeds.
void report_errno(int error_fd) {
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(error_fd, &error, sizeof error);
}

// The forked child. Only async-signal-safe calls from here on: the parent may have other threads.
// It starts a session of its own (out of the terminal's reach, so a Ctrl-C at mivo's prompt does not
// reach the browser), forks the browser and exits at once; the orphaned browser is then reaped by init,
// so no zombie is left whatever the browser does.
[[noreturn]] void start_detached(char* const argv[], int null_fd, int error_fd, const sigset_t& saved_mask) {
    ::setsid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (pid < 0) report_errno(error_fd);
        ::_exit(0);
    }
    // mivo's SIGINT handler writes to mivo's self-pipe: the browser must never run it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGINT, &default_action, nullptr);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    // The browser does not read mivo's answers, nor hold mivo's output open after mivo has ended.
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execvp(argv[0], argv);
    report_errno(error_fd);
    ::_exit(127);
}

}  // namespace

void launch_browser(const std::string& url) {
    // Anything else could reach the browser as an option of its own ("--gpu-launcher=...", "-e") or
    // open a local file or a script.
    if (!is_absolute_http_url(url)) throw std::invalid_argument("not an absolute http or https URL");
    std::vector<std::string> words = browser_command(url);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    const UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    // Every signal stays blocked in the child until it has put SIGINT back to its default action.
    sigset_t all, saved_mask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_mask);
    // The browser starts with the fork. An interrupt held back meanwhile comes once it has started.
    try {
        commit_step();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
        throw;
    }
    const pid_t pid = ::fork();
    if (pid == 0) start_detached(argv.data(), null_fd.get(), write_end.get(), saved_mask);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    if (pid < 0) throw std::system_error(fork_error, std::generic_category(), "fork");
    write_end.reset();

    // The intermediate child ends as soon as it has forked; the browser itself is not waited for.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // End of file: exec succeeded and closed the pipe. Otherwise the child's errno.
    int child_error = 0;
    ssize_t count;
    while ((count = ::read(read_end.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    if (count > 0) throw std::system_error(child_error, std::generic_category(), "Cannot start " + words[0]);
}

}  // namespace mivo_cli::terminal
