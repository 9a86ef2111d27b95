// Standard output and standard error, written through the C library's streams. mivo sets up no C++
// stream: their locale machinery alone would cost every run a good part of its start-up memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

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

inline void write_out(std::string_view text) { write_text(stdout, text); }

// Standard error is unbuffered, so this shows at once.
inline void write_err(std::string_view text) { write_text(stderr, text); }

inline void flush_out() { std::fflush(stdout); }

}  // namespace mivo_cli
