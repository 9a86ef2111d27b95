// Standard output and standard error, written through the C library's streams. mivo sets up no C++
// stream: their locale machinery alone would cost every run a good part of its start-up memory.
// Header-only: thin wrappers, inlined at each write. The status lines above them (utils) report what fails
// here: this layer includes nothing of theirs.
#pragma once

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

// A write or flush of standard output failed (the error number): the run ends there, before any answer is
// read and before anything that cannot be undone. Not a std::exception, so no guard of a flow takes it:
// main reports it.
struct OutputFailed {
    int error;
};

// Drops what standard output holds unwritten.
inline void discard_out() { __fpurge(stdout); }

namespace streams_detail {

// The C library keeps only a flag once a write of standard output fails, so the failure is taken at the
// write itself, once: the flag is set from then on. A failed flush drops what was buffered. A write that
// an interrupt cut short ends the run as cancelled, unless a step that cannot be undone has begun: then it
// is an output that failed.
inline void end_at_failure(const terminal::OutputWrite& write, bool failed_before, int error) {
    if (failed_before || std::ferror(stdout) == 0) return;
    if (terminal::interrupt_cancels()) terminal::end_interrupted_run();
    throw OutputFailed{write.cut() ? EINTR : error};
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

// Once an interrupt that cancels the run has come, a run ends without writing more: this throws
// Interrupted, and what standard output holds is dropped, so what was written is a prefix of the whole
// output.
inline void write_out(std::string_view text) {
    const terminal::OutputWrite underway;
    if (terminal::interrupt_cancels()) {
        discard_out();
        terminal::throw_if_interrupted();
    }
    const bool failed_before = std::ferror(stdout) != 0;
    write_text(stdout, text);
    streams_detail::end_at_failure(underway, failed_before, errno);
}

// Standard error is unbuffered, so this shows at once. A stream put in its place (a test's memory stream)
// is written as such.
inline void write_err(std::string_view text) {
    if (::fileno(stderr) != STDERR_FILENO) {
        write_text(stderr, text);
    } else if (has_surrogate(text)) {
        terminal::write_err_unblocked(without_surrogates(text));
    } else {
        terminal::write_err_unblocked(text);
    }
}

// Writes nothing when an interrupt that cancels the run has come: whoever waits next reports it, and a
// question that it answers (as no) lets the run go on with nothing lost.
inline void flush_out() {
    const terminal::OutputWrite underway;
    if (terminal::interrupt_cancels()) return;
    const bool failed_before = std::ferror(stdout) != 0;
    std::fflush(stdout);
    streams_detail::end_at_failure(underway, failed_before, errno);
}

}  // namespace mivo_cli
