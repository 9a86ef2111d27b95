#include "support/cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mivo_test {

namespace {

class Pipe {
  public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

  private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

std::vector<std::string> child_environment(const CliOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    env["HOME"] = options.home.string();
    env.erase("COLUMNS");
    env.erase("BROWSER");
    for (const auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> result;
    for (const auto& [key, value] : env) result.push_back(key + "=" + value);
    return result;
}

}  // namespace

CliResult run_mivo(const std::vector<std::string>& args, const CliOptions& options) {
    Pipe in, out, err;
    std::vector<std::string> argv_text{MIVO_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::optional<rlimit> address_space;
    if (options.address_space_limit)
        address_space = rlimit{*options.address_space_limit, *options.address_space_limit};

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in.read_end(), 0);
        ::dup2(out.write_end(), 1);
        ::dup2(err.write_end(), 2);
        ::setpgid(0, 0);
        if (address_space && ::setrlimit(RLIMIT_AS, &*address_space) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    in.close_read();
    out.close_write();
    err.close_write();

    // Standard input is written from a thread so a child that does not read cannot block us.
    // Closing it afterwards gives the child its end of input.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&in, &input = options.input, keep_open = options.keep_input_open] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in.write_end(), input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (!keep_open) in.close_write();
    });

    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::optional<std::chrono::steady_clock::time_point> interrupt_at;
    bool interrupted = false;
    pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (interrupt_at && !interrupted && now >= *interrupt_at) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        if (::poll(fds, 2, 10) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_streams;
            }
        }
        if (options.interrupt_when && !interrupt_at &&
            (result.out.find(*options.interrupt_when) != std::string::npos ||
             result.err.find(*options.interrupt_when) != std::string::npos)) {
            interrupt_at = std::chrono::steady_clock::now() + options.interrupt_delay;
        }
        if (options.interrupt_once && !interrupt_at && options.interrupt_once()) {
            interrupt_at = std::chrono::steady_clock::now() + options.interrupt_delay;
        }
    }
    writer.join();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace mivo_test
