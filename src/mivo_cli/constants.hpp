// Named values shared by several modules: texts of the parsers, HTTP names, exit codes.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

// The C library's EXIT_SUCCESS macro would swallow the constant of the same name; <stdlib.h> is
// include-guarded, so it is not defined again later.
#undef EXIT_SUCCESS

#include "mivo_cli/settings.hpp"

namespace mivo_cli {

namespace detail {
// One example line of an epilog: the command, then its comment starting in `column` (counted from 1);
// a command that reaches past the column gets two blanks before the comment.
inline std::string example(std::string_view command, std::size_t column, std::string_view comment) {
    std::string line(command);
    const std::size_t width = column - 1;
    line.append(line.size() < width ? width - line.size() : 2, ' ');
    line.append(comment);
    line.push_back('\n');
    return line;
}

inline std::string cat(std::string_view a, std::string_view b) { return std::string(a).append(b); }
}  // namespace detail

inline constexpr std::string_view COMMAND_NAME = "mivo";
inline constexpr std::string_view DEFAULT_API_URL = settings::DEFAULT_API_URL;

inline constexpr std::string_view CONNECTOR_FIELD = "Connector";
inline constexpr std::string_view INTEGRATIONS_COUNT_FIELD = "Integrations Count";
inline constexpr std::string_view USER_IDENTIFIER_FIELD = "User Identifier";

inline constexpr std::string_view AUTH_NOT_AUTHENTICATED =
    "Not authenticated. Please run 'mivo auth login' first.";
inline constexpr std::string_view AUTH_LOGIN_HELP =
    "Run 'mivo auth login <client-api-key> <user-identifier> <user-secret>' to login";

inline const std::string MAIN_EPILOG =
    "Examples:\n"
    "  # Authentication (sets up config)\n"
    "  mivo auth login                                    # Interactive login (production)\n" +
    detail::example(detail::cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 54,
                    "# Interactive login (local dev)") +
    "  mivo auth login <client-key> <username> <secret>   # Direct login (production)\n"
    "  mivo auth login --api-url " +
    settings::LOCAL_DEV_URL +
    " <client-key> <username> <secret>  # Direct login (local dev)\n"
    "  mivo auth logout                                   # Logout\n"
    "  mivo auth status                                   # Show auth status\n"
    "\n"
    "  # Integration Management (uses stored config)\n"
    "  mivo integrations                                  # List all integrations\n"
    "  mivo integrations add github                       # Add GitHub integration\n" +
    detail::example(detail::cat("  mivo integrations remove github ", settings::SAMPLE_EMAIL), 54,
                    "# Remove specific integration") +
    detail::example(detail::cat("  mivo integrations show github ", settings::SAMPLE_EMAIL), 54,
                    "# Show integration details") +
    detail::example(detail::cat("  mivo integrations select github ", settings::SAMPLE_EMAIL), 54,
                    "# Set integration as selected") +
    "\n"
    "  # User Management (uses stored config)\n"
    "  mivo users create <username>                       # Create new user\n"
    "\n"
    "  # Verbose output\n"
    "  mivo -v auth login                                 # Show detailed progress\n";

inline const std::string AUTH_LOGIN_EPILOG =
    "Examples:\n"
    "  mivo auth login                                      # Interactive login (prompts for credentials)\n" +
    detail::example(detail::cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 56,
                    "# Use custom API URL") +
    "  mivo auth login <client-api-key> <user> <secret>     # Direct mode (no prompts)\n";

inline const std::string AUTH_MAIN_EPILOG =
    "Examples:\n"
    "  mivo auth login                                      # Interactive login\n" +
    detail::example(detail::cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 56,
                    "# Local development") +
    "  mivo auth login <key> <user> <secret>                # Direct login\n"
    "  mivo auth status                                     # Show current status\n"
    "  mivo auth logout                                     # Clear session\n";

inline const std::string INTEGRATIONS_MAIN_EPILOG =
    "Examples:\n"
    "  mivo integrations                                   # List all integrations\n"
    "  mivo integrations add github                        # Add GitHub integration\n" +
    detail::example(detail::cat("  mivo integrations remove github ", settings::SAMPLE_EMAIL_2), 55,
                    "# Remove specific integration") +
    "  mivo integrations show github                       # Show all GitHub integrations account\n" +
    detail::example(detail::cat("  mivo integrations show github ", settings::SAMPLE_EMAIL_2), 55,
                    "# Show specific integration details");

inline const std::string INTEGRATIONS_ADD_EPILOG =
    "Examples:\n"
    "  mivo integrations add github\n"
    "  mivo integrations add google\n";

inline const std::string INTEGRATIONS_REMOVE_EPILOG =
    std::string("Examples:\n") + "  mivo integrations remove github " + settings::SAMPLE_EMAIL_2 + "\n" +
    "  mivo integrations remove google " + settings::SAMPLE_EMAIL_2 + "\n";

inline const std::string INTEGRATIONS_SHOW_EPILOG =
    "Examples:\n"
    "  mivo integrations show github                              # Show all GitHub integrations accounts\n"
    "  mivo integrations show google                              # Show all Google integrations accounts\n" +
    detail::example(detail::cat("  mivo integrations show google ", settings::SAMPLE_GOOGLE_EMAIL), 62,
                    "# Show specific integration details");

inline const std::string METAVAR_CONNECTOR = "<connector> (example: github, google)";
inline const std::string METAVAR_ACCOUNT =
    std::string("<user_identifier> (example: ") + settings::SAMPLE_EMAIL_2 + ")";
inline constexpr std::string_view HELP_IDENTIFIER =
    "User identifier (optional, e.g., email for Google, username for GitHub)";
inline constexpr std::string_view HELP_CONNECTOR = "Connector name (e.g., github, google)";

inline const std::string USERS_MAIN_EPILOG =
    "Examples:\n" +
    detail::example(detail::cat("  mivo users create ", settings::SAMPLE_USER), 34, "# Create new user");

inline const std::string USERS_CREATE_EPILOG = std::string("Examples:\n") + "  mivo users create " +
                                               settings::SAMPLE_USER + "\n" + "  mivo users create " +
                                               settings::SAMPLE_USER_2 + "\n" + "  ";

inline constexpr std::string_view HTTP_GET = "GET";
inline constexpr std::string_view HTTP_POST = "POST";
inline constexpr std::string_view HTTP_PUT = "PUT";
inline constexpr std::string_view HTTP_DELETE = "DELETE";
inline constexpr std::string_view HTTP_PATCH = "PATCH";

inline constexpr std::string_view API_KEY_HEADER = "x-api-key";
inline constexpr std::string_view AUTHORIZATION_HEADER = "Authorization";
inline constexpr std::string_view BEARER_PREFIX = "Bearer";

inline constexpr int EXIT_SUCCESS = 0;
inline constexpr int EXIT_GENERAL_ERROR = 1;
inline constexpr int EXIT_AUTH_ERROR = 2;
inline constexpr int EXIT_INVALID_SUBCOMMAND = 3;
inline constexpr int EXIT_INVALID_PARAMETERS = 4;
inline constexpr int EXIT_REQUEST_ERROR = 5;

}  // namespace mivo_cli
