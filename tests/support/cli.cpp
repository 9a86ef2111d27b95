#include "support/cli.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "mivo_cli/unique_fd.hpp"
#include "support/proc_stat.hpp"

extern char** environ;

namespace mivo_test {

namespace {

class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read_.reset(fds[0]);
        write_.reset(fds[1]);
    }
    int read_end() const { return read_.get(); }
    int write_end() const { return write_.get(); }
    void close_read() { read_.reset(); }
    void close_write() { write_.reset(); }

  private:
    mivo_cli::UniqueFd read_;
    mivo_cli::UniqueFd write_;
};

// Pointers to the texts, ended by a null pointer, as execve takes them.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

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

using Clock = std::chrono::steady_clock;

// The child's next stop or its end: its wait status. At the deadline it is killed, and its end is waited
// for. `pause` runs between two looks; `usage`, when given, gets the resources the child used.
int wait_status(pid_t pid, Clock::time_point deadline, bool& timed_out, const std::function<void()>& pause,
                rusage* usage = nullptr) {
    for (;;) {
        int status = 0;
        const pid_t found = ::wait4(pid, &status, WNOHANG, usage);
        if (found == pid) return status;
        if (found < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
        if (!timed_out && Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            timed_out = true;
        }
        pause();
    }
}

// Notes the child's peak address space (VmPeak) while it runs. The peak only grows, so the last value read
// before the child ends is the run's.
void note_peak(pid_t pid, CliResult& result) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:")) result.peak_address_space = std::stoull(line.substr(7)) * 1024;
    }
}

// The processor time the child has used so far, user and system (the 14th and 15th fields).
std::chrono::milliseconds cpu_time(pid_t pid) {
    const std::vector<std::string> fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (fields.size() < 13) return {};
    const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A traced child stops again within microseconds, at its next system call: yielding meanwhile finds that
// stop many times sooner than sleeping would.
int wait_traced(pid_t pid, Clock::time_point deadline, bool& timed_out) {
    return wait_status(pid, deadline, timed_out, [] { std::this_thread::yield(); });
}

// Follows the child, stopped at its exec, to the given entry into `at.call`, sends it `at.signal` there
// and lets it go on untraced. The child's wait status when it ended before (it has been reaped then).
std::optional<int> signal_at_call(pid_t pid, const SignalAtCall& at, Clock::time_point deadline,
                                  bool& timed_out) {
    int status = wait_traced(pid, deadline, timed_out);
    if (!WIFSTOPPED(status)) return status;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long pass_on = 0;  // a signal the child got meanwhile, handed on to it
    int entries = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
        status = wait_traced(pid, deadline, timed_out);
        if (!WIFSTOPPED(status)) return status;
        pass_on = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(info.entry.nr) == at.call &&
            ++entries == at.occurrence) {
            // Pending while the child is stopped, the signal comes when the call returns.
            ::kill(pid, at.signal);
            ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
            return std::nullopt;
        }
    }
}

// In the forked child: its streams, limits and user as the options say, then mivo in its place.
[[noreturn]] void exec_child(const Pipe& in, const Pipe& out, const Pipe& err, const CliOptions& options,
                             const std::string& output_file, char* const argv[], char* const envp[]) {
    ::dup2(in.read_end(), 0);
    ::dup2(out.write_end(), 1);
    ::dup2(err.write_end(), 2);
    if (options.output_file) {
        const int file = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0 || ::dup2(file, 1) < 0) ::_exit(126);
    }
    if (options.error_file) {
        const int file = ::open(options.error_file->c_str(), O_WRONLY | O_CLOEXEC);
        if (file < 0 || ::dup2(file, 2) < 0) ::_exit(126);
    }
    if (options.error_to_output && ::dup2(1, 2) < 0) ::_exit(126);
    for (const int fd : options.closed) ::close(fd);
    ::setpgid(0, 0);
    no_core_file();
    if (options.umask) ::umask(*options.umask);
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 ||
                         ::setuid(options.user->uid) != 0)) {
        ::_exit(126);
    }
    if (options.address_space_limit) {
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    if (options.signal_at_call) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(MIVO_BINARY, argv, envp);
    ::_exit(127);
}

// Standard input is written from a thread so a child that does not read cannot block us. Closing it
// afterwards gives the child its end of input.
std::jthread write_input(Pipe& in, const CliOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    return std::jthread([&in, &input = options.input, keep_open = options.keep_input_open] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in.write_end(), input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (!keep_open) in.close_write();
    });
}

// SIGINT for the child once the text the options name shows in its output, or once their condition
// holds, and the delay after that has passed.
class Interrupter {
  public:
    Interrupter(pid_t pid, const CliOptions& options) : pid_(pid), options_(options) {}

    void watch(const CliResult& seen) {
        if (at_ != NOT_YET) return;
        const auto& text = options_.interrupt_when;
        if ((text &&
             (seen.out.find(*text) != std::string::npos || seen.err.find(*text) != std::string::npos)) ||
            (options_.interrupt_once && options_.interrupt_once()) ||
            (options_.interrupt_at_cpu && cpu_time(pid_) >= *options_.interrupt_at_cpu)) {
            at_ = Clock::now() + options_.interrupt_delay;
        }
    }
    void send_when_due(Clock::time_point now, CliResult& result) {
        if (sent_ || now < at_) return;
        result.cpu_at_interrupt = cpu_time(pid_);
        ::kill(pid_, SIGINT);
        sent_ = true;
    }

  private:
    pid_t pid_;
    const CliOptions& options_;
    static constexpr Clock::time_point NOT_YET = Clock::time_point::max();
    Clock::time_point at_ = NOT_YET;
    bool sent_ = false;
};

// Reads the child's standard output and error into `result` until both end, or until the deadline, at
// which the child is killed.
void read_output(pid_t pid, const Pipe& out, const Pipe& err, const CliOptions& options,
                 Clock::time_point deadline, Interrupter& interrupter, CliResult& result) {
    pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto now = Clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        interrupter.send_when_due(now, result);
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
        interrupter.watch(result);
        if (options.measure_address_space) note_peak(pid, result);
    }
}

}  // namespace

std::chrono::duration<double> children_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

void no_core_file() noexcept {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
}

CliResult run_mivo(const std::vector<std::string>& args, const CliOptions& options) {
    Pipe in, out, err;
    std::vector<std::string> argv_text{MIVO_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    if (options.no_arguments) argv_text.clear();
    std::vector<char*> argv = c_strings(argv_text);
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> envp = c_strings(env_text);
    const std::string output_file = options.output_file.value_or("").string();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(in, out, err, options, output_file, argv.data(), envp.data());
    in.close_read();
    out.close_write();
    err.close_write();
    std::jthread writer = write_input(in, options);

    CliResult result;
    const auto deadline = Clock::now() + options.timeout;
    std::optional<int> ended;
    if (options.signal_at_call)
        ended = signal_at_call(pid, *options.signal_at_call, deadline, result.timed_out);
    Interrupter interrupter(pid, options);
    read_output(pid, out, err, options, deadline, interrupter, result);
    writer.join();

    // The child may outlive its streams (closed from the start, or handed on): the deadline still holds, and
    // so does the interrupt.
    rusage usage{};
    const int status = ended ? *ended
                             : wait_status(
                                   pid, deadline, result.timed_out,
                                   [&] {
                                       if (options.measure_address_space) note_peak(pid, result);
                                       interrupter.watch(result);
                                       interrupter.send_when_due(Clock::now(), result);
                                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                   },
                                   &usage);
    result.peak_resident = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace mivo_test
