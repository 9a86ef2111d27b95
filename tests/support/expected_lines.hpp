// The bytes mivo writes for its status lines and headers, for comparing whole outputs.
#pragma once

#include <string>
#include <string_view>

#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_test {

inline std::string success_line(const std::string& message) {
    return "\x1b[92m\u2713 " + message + "\x1b[0m\n";
}
inline std::string error_line(const std::string& message) {
    return "\x1b[91m\u2717 " + message + "\x1b[0m\n";
}
// The start of an error line whose message begins with `text`.
inline std::string error_start(const std::string& text) { return "\x1b[91m\u2717 " + text; }
inline std::string warning_line(const std::string& message) {
    return "\x1b[93m\u26a0 " + message + "\x1b[0m\n";
}
inline std::string info_line(const std::string& message) { return "\x1b[94m\u2139 " + message + "\x1b[0m\n"; }

// An empty line, the title in bold and a rule of "=" as long as the title.
inline std::string header_lines(const std::string& title) {
    return "\n\x1b[1m" + title + "\x1b[0m\n" + std::string(mivo_cli::code_point_count(title), '=') + "\n";
}

// The three lines of a command that needs a session when none is stored, in the order they appear on a
// combined stream: error, login hint, error.
inline std::string not_authenticated_err() {
    return error_line("Not authenticated.") + error_line("Not authenticated");
}
inline std::string not_authenticated_out() {
    return info_line("Run 'mivo auth login <client-api-key> <user-identifier> <user-secret>' to login");
}

}  // namespace mivo_test
