// Runs the built mivo binary as a child process, with its own HOME, given standard input, and
// captures its exit code, standard output and standard error apart.
#pragma once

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
};

struct CliOptions {
    std::filesystem::path home{};              // HOME of the child
    std::string input{};                       // written to its standard input, which is then closed
    std::map<std::string, std::string> env{};  // extra environment (overrides)
    std::chrono::milliseconds timeout{20000};  // the child is killed after this
    // When set, SIGINT is sent once standard output or standard error contains this text.
    std::optional<std::string> interrupt_when{};
    // When set, SIGINT is sent once this answers true (asked every few milliseconds), for instance once
    // the service has received the request that the run is to be interrupted in.
    std::function<bool()> interrupt_once{};
    std::chrono::milliseconds interrupt_delay{0};  // wait this long after the text appeared or the test held
    // When set, standard input stays open after the input was written, so a read waits instead of
    // finding the end of input (for interrupting a question).
    bool keep_input_open = false;
    // When set, the child's address space is limited to this many bytes (RLIMIT_AS), so that allocations
    // fail past it.
    std::optional<std::size_t> address_space_limit{};
};

CliResult run_mivo(const std::vector<std::string>& args, const CliOptions& options);

}  // namespace mivo_test
