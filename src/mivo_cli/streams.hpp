// Standard output and standard error, written through the C library's streams. mivo sets up no C++
// stream: their locale machinery alone would cost every run a good part of its start-up memory.
#pragma once

#include <cstdio>
#include <string_view>

namespace mivo_cli {

inline void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Standard error is unbuffered, so this shows at once.
inline void write_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

inline void flush_out() { std::fflush(stdout); }

}  // namespace mivo_cli
