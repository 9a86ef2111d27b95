// Standard output and standard error, written through the C library's streams. mivo sets up no C++
// stream: their locale machinery alone would cost every run a good part of its start-up memory.
// Header-only: thin wrappers, inlined at each write.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace streams_detail {

// The C library keeps only a flag once a write of standard output fails, so the reason is reported
// at the failure itself, once: the flag is set from then on. A failed flush drops what was buffered.
inline void report_out_failure(bool failed_before, int error) {
    if (failed_before || std::ferror(stdout) == 0) return;
    print_error(std::string("Failed to write to standard output: ") + std::strerror(error));
}

}  // namespace streams_detail

inline void write_out(std::string_view text) {
    const bool failed_before = std::ferror(stdout) != 0;
    std::fwrite(text.data(), 1, text.size(), stdout);
    streams_detail::report_out_failure(failed_before, errno);
}

// Standard error is unbuffered, so this shows at once.
inline void write_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

inline void flush_out() {
    const bool failed_before = std::ferror(stdout) != 0;
    std::fflush(stdout);
    streams_detail::report_out_failure(failed_before, errno);
}

// The exit code of a run that would end with `exit_code`: what is still buffered is written, and a
// standard output that failed at any time fails the run, since what the command printed is lost.
inline int end_of_run(int exit_code) {
    flush_out();
    return std::ferror(stdout) != 0 ? EXIT_GENERAL_ERROR : exit_code;
}

}  // namespace mivo_cli
