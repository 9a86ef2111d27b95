// Named values shared by several modules: texts of the parsers, HTTP names, exit codes.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

// The C library's EXIT_SUCCESS macro would swallow the constant of the same name; <stdlib.h> is
// include-guarded, so it is not defined again later.
#undef EXIT_SUCCESS

#include "mivo_cli/settings.hpp"

namespace mivo_cli {

inline constexpr std::string_view COMMAND_NAME = "mivo";
inline constexpr std::string_view DEFAULT_API_URL = settings::DEFAULT_API_URL;

inline constexpr std::string_view CONNECTOR_FIELD = "Connector";
inline constexpr std::string_view INTEGRATIONS_COUNT_FIELD = "Integrations Count";
inline constexpr std::string_view USER_IDENTIFIER_FIELD = "User Identifier";

inline constexpr std::string_view AUTH_NOT_AUTHENTICATED =
    "Not authenticated. Please run 'mivo auth login' first.";
inline constexpr std::string_view AUTH_LOGIN_HELP =
    "Run 'mivo auth login <client-api-key> <user-identifier> <user-secret>' to login";

// Built from the build settings, so defined once in constants.cpp.
extern const std::string MAIN_EPILOG;
extern const std::string AUTH_LOGIN_EPILOG;
extern const std::string AUTH_MAIN_EPILOG;
extern const std::string INTEGRATIONS_MAIN_EPILOG;
extern const std::string INTEGRATIONS_ADD_EPILOG;
extern const std::string INTEGRATIONS_REMOVE_EPILOG;
extern const std::string INTEGRATIONS_SHOW_EPILOG;
extern const std::string METAVAR_CONNECTOR;
extern const std::string METAVAR_ACCOUNT;
inline constexpr std::string_view HELP_IDENTIFIER =
    "User identifier (optional, e.g., email for Google, username for GitHub)";
inline constexpr std::string_view HELP_CONNECTOR = "Connector name (e.g., github, google)";

extern const std::string USERS_MAIN_EPILOG;
extern const std::string USERS_CREATE_EPILOG;

inline constexpr std::string_view HTTP_GET = "GET";
inline constexpr std::string_view HTTP_POST = "POST";
inline constexpr std::string_view HTTP_PUT = "PUT";
inline constexpr std::string_view HTTP_DELETE = "DELETE";
inline constexpr std::string_view HTTP_PATCH = "PATCH";

inline constexpr std::string_view API_KEY_HEADER = "x-api-key";
inline constexpr std::string_view AUTHORIZATION_HEADER = "Authorization";
inline constexpr std::string_view BEARER_PREFIX = "Bearer";

// The most a reply body or the session file may hold; anything larger is refused before it is read whole.
inline constexpr std::size_t MAX_JSON_TEXT_BYTES = std::size_t{64} * 1024 * 1024;

inline constexpr int EXIT_SUCCESS = 0;
inline constexpr int EXIT_GENERAL_ERROR = 1;
inline constexpr int EXIT_AUTH_ERROR = 2;
inline constexpr int EXIT_INVALID_SUBCOMMAND = 3;
inline constexpr int EXIT_INVALID_PARAMETERS = 4;
inline constexpr int EXIT_REQUEST_ERROR = 5;

}  // namespace mivo_cli
