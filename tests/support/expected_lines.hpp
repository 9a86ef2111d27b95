// The bytes mivo writes for its status lines and headers, for comparing whole outputs.
#pragma once

#include <string>
#include <string_view>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/utf8.hpp"

namespace mivo_test {

inline std::string status(std::string_view color, std::string_view symbol, std::string_view message) {
    return std::string(color) + std::string(symbol) + " " + std::string(message) + "\x1b[0m\n";
}
inline std::string info(std::string_view message) { return status("\x1b[94m", "\u2139", message); }
inline std::string success(std::string_view message) { return status("\x1b[92m", "\u2713", message); }
inline std::string warning(std::string_view message) { return status("\x1b[93m", "\u26a0", message); }
inline std::string error(std::string_view message) { return status("\x1b[91m", "\u2717", message); }
// The start of an error line whose message begins with `text`.
inline std::string error_start(std::string_view text) { return "\x1b[91m\u2717 " + std::string(text); }

// An empty line, the title in bold and a rule of "=" as long as the title.
inline std::string header(std::string_view title) {
    return "\n\x1b[1m" + std::string(title) + "\x1b[0m\n" +
           std::string(mivo_cli::code_point_count(title), '=') + "\n";
}

// What a command that needs a session writes when none is stored: the error twice on standard error, the
// login hint between them on standard output.
inline const std::string NOT_AUTHENTICATED_ERR = error("Not authenticated.") + error("Not authenticated");
inline const std::string LOGIN_HINT = info(mivo_cli::AUTH_LOGIN_HELP);

}  // namespace mivo_test
