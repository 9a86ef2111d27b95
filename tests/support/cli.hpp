// Runs the built mivo binary as a child process, with its own HOME, given standard input, and
// captures its exit code, standard output and standard error apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mivo_test {

struct CliResult {
    int exit_code = -1;  // -1 when the process was killed by a signal
    int signal = 0;      // the signal that ended it, if any
    std::string out;
    std::string err;
    bool timed_out = false;
    // The most address space the run held (VmPeak), in bytes, when the options asked for it; 0 if unknown.
    std::size_t peak_address_space = 0;
    // The most memory the run held resident, in bytes; 0 if unknown (a run followed to a system call).
    std::size_t peak_resident = 0;
    // The processor time the child had used when it was sent SIGINT, when it was sent one.
    std::optional<std::chrono::milliseconds> cpu_at_interrupt{};
};

// A user to run the child as; only root can give one.
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// A signal sent at one exact point of a run: when it enters a system call (a SYS_ number) for the given
// time, counted from 1.
struct SignalAtCall {
    long call;
    int signal;
    int occurrence = 1;
};

// Long enough that only a run that hangs reaches it, also on a busy machine and in a sanitizer build.
inline constexpr std::chrono::seconds HANG_LIMIT{90};

struct CliOptions {
    std::filesystem::path home{};                   // HOME of the child
    std::string input{};                            // written to its standard input, which is then closed
    std::map<std::string, std::string> env{};       // extra environment (overrides)
    std::chrono::milliseconds timeout{HANG_LIMIT};  // the child is killed after this
    // When set, SIGINT is sent once standard output or standard error contains this text.
    std::optional<std::string> interrupt_when{};
    // When set, SIGINT is sent once this answers true (asked every few milliseconds), for instance once
    // the service has received the request that the run is to be interrupted in.
    std::function<bool()> interrupt_once{};
    // When set, SIGINT is sent once the child has used this much processor time: a point in its work that
    // a busy machine does not move, as it moves a point in time.
    std::optional<std::chrono::milliseconds> interrupt_at_cpu{};
    std::chrono::milliseconds interrupt_delay{0};  // wait this long after the text appeared or the test held
    // When set, standard input stays open after the input was written, so a read waits instead of
    // finding the end of input (for interrupting a question).
    bool keep_input_open = false;
    // Descriptors among 0, 1 and 2 that the child starts without (closed instead of connected).
    std::vector<int> closed{};
    // When set, standard output is this file (created or emptied) instead of being captured.
    std::optional<std::filesystem::path> output_file{};
    // When set, standard error is this file (opened for writing, as it is) instead of being captured.
    std::optional<std::filesystem::path> error_file{};
    // When set, standard error goes where standard output goes (2>&1).
    bool error_to_output = false;
    // When set, the child is started with an empty argument list, without even its own name.
    bool no_arguments = false;
    std::optional<mode_t> umask{};  // the child's umask, when set
    std::optional<RunAs> user{};    // the child runs as this user, when set
    // When set, the child is traced until it enters the call, sent the signal there and let go on untraced.
    // Its output is read only afterwards, so it must write less than a pipe holds before the call.
    std::optional<SignalAtCall> signal_at_call{};
    // When set, the child's address space is limited to this many bytes (RLIMIT_AS), so that allocations
    // fail past it.
    std::optional<std::size_t> address_space_limit{};
    // When set, the run's peak address space is looked up while it runs, for CliResult.
    bool measure_address_space = false;
};

CliResult run_mivo(const std::vector<std::string>& args, const CliOptions& options);

// The processor time of this process's children that have ended: the runs of mivo (the fake service runs in
// threads of this process). Differences of it bound a run's cost as a busy machine does not move it.
std::chrono::duration<double> children_cpu_time();

// For a forked child before it runs mivo: a run ended by SIGQUIT leaves no core file behind.
void no_core_file() noexcept;

}  // namespace mivo_test
