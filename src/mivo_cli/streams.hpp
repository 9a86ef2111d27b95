// Standard output and standard error, written through the C library's streams. mivo sets up no C++
// stream: their locale machinery alone would cost every run a good part of its start-up memory.
// Header-only: thin wrappers, inlined at each write.
#pragma once

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

// Drops what standard output holds unwritten.
inline void discard_out() { __fpurge(stdout); }

namespace streams_detail {

// The C library keeps only a flag once a write of standard output fails, so the reason is reported
// at the failure itself, once: the flag is set from then on. A failed flush drops what was buffered. A
// write that an interrupt cut short is no failure to report: the run ends there, so nothing follows the
// gap.
inline void report_out_failure(bool failed_before, int error) {
    if (failed_before || std::ferror(stdout) == 0) return;
    if (terminal::interrupt_pending()) terminal::end_interrupted_run();
    print_error(std::string("Failed to write to standard output: ") + std::strerror(error));
}

}  // namespace streams_detail

// A text from outside may hold a lone surrogate as the JSON reader keeps it: it is written as U+FFFD, so
// that what the program writes is UTF-8 wherever such a text is shown.
inline void write_text(std::FILE* stream, std::string_view text) {
    if (has_surrogate(text)) {
        const std::string shown = without_surrogates(text);
        std::fwrite(shown.data(), 1, shown.size(), stream);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Once an interrupt has come, a run ends without writing more: this throws Interrupted, and what standard
// output holds is dropped, so what was written is a prefix of the whole output.
inline void write_out(std::string_view text) {
    const terminal::OutputWrite underway;
    if (terminal::interrupt_pending()) {
        discard_out();
        throw Interrupted{};
    }
    const bool failed_before = std::ferror(stdout) != 0;
    write_text(stdout, text);
    streams_detail::report_out_failure(failed_before, errno);
}

// Standard error is unbuffered, so this shows at once.
inline void write_err(std::string_view text) { write_text(stderr, text); }

// Writes nothing when an interrupt has come: whoever waits next reports it, and a question that it answers
// (as no) lets the run go on with nothing lost.
inline void flush_out() {
    const terminal::OutputWrite underway;
    if (terminal::interrupt_pending()) return;
    const bool failed_before = std::ferror(stdout) != 0;
    std::fflush(stdout);
    streams_detail::report_out_failure(failed_before, errno);
}

// The exit code of a run that would end with `exit_code`: what is still buffered is written, and a
// standard output that failed at any time fails the run, since what the command printed is lost. An
// interrupt that came after the run last looked still ends it as one.
inline int end_of_run(int exit_code) {
    if (terminal::interrupt_pending()) {
        discard_out();
        return fail(INTERRUPTED_MESSAGE);
    }
    flush_out();
    return std::ferror(stdout) != 0 ? EXIT_GENERAL_ERROR : exit_code;
}

}  // namespace mivo_cli
