/*
 * Builds the help epilogs and metavar texts of the command parsers from fixed example lines and
 * sample values taken from settings. A line that splices in a setting goes through example, which
 * pads the command so that its trailing comment starts in the same column as the hand-padded lines
 * around it. cat joins two pieces into one std::string for it.
 */
#include "mivo_cli/constants.hpp"

// The texts that are built from the build settings are defined here, once, so that only one unit
// builds them at start-up.
namespace mivo_cli {

namespace {

// One example line of an epilog: the command, then its comment starting in `column` (counted from 1);
// a command that reaches past the column gets two blanks before the comment.
std::string example(std::string_view command, std::size_t column, std::string_view comment) {
    std::string line(command);
    // The column must be at least 1; the callers pass values from 34 to 62.
    const std::size_t width = column - 1;
    // With column 54 the width is 53: a 40-character command gets 13 blanks, so its comment starts
    // at character 54, while a 60-character command gets the fixed 2 blanks.
    line.append(line.size() < width ? width - line.size() : 2, ' ');
    line.append(comment);
    line.push_back('\n');
    return line;
}

// Two string_views cannot be added with +, so a is copied into a new string and b is appended to
// it.
std::string cat(std::string_view a, std::string_view b) { return std::string(a).append(b); }

}  // namespace

// 54 is where the hand-padded lines put their "#": "  mivo auth login <client-key> <username>
// <secret>" is 50 characters, followed by 3 blanks. The direct local-dev line is joined with plain
// + and fixed blanks instead, so where its comment starts depends on the URL's length.
const std::string MAIN_EPILOG =
    "Examples:\n"
    "  # Authentication (sets up config)\n"
    "  mivo auth login                                    # Interactive login (production)\n" +
    example(cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 54,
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
    example(cat("  mivo integrations remove github ", settings::SAMPLE_EMAIL), 54,
            "# Remove specific integration") +
    example(cat("  mivo integrations show github ", settings::SAMPLE_EMAIL), 54,
            "# Show integration details") +
    example(cat("  mivo integrations select github ", settings::SAMPLE_EMAIL), 54,
            "# Set integration as selected") +
    "\n"
    "  # User Management (uses stored config)\n"
    "  mivo users create <username>                       # Create new user\n"
    "\n"
    "  # Verbose output\n"
    "  mivo -v auth login                                 # Show detailed progress\n";

// Its hand-padded lines put "#" at character 56, so the spliced line uses 56 as well.
const std::string AUTH_LOGIN_EPILOG =
    "Examples:\n"
    "  mivo auth login                                      # Interactive login (prompts for credentials)\n" +
    example(cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 56, "# Use custom API URL") +
    "  mivo auth login <client-api-key> <user> <secret>     # Direct mode (no prompts)\n";

const std::string AUTH_MAIN_EPILOG =
    "Examples:\n"
    "  mivo auth login                                      # Interactive login\n" +
    example(cat("  mivo auth login --api-url ", settings::LOCAL_DEV_URL), 56, "# Local development") +
    "  mivo auth login <key> <user> <secret>                # Direct login\n"
    "  mivo auth status                                     # Show current status\n"
    "  mivo auth logout                                     # Clear session\n";

// Aligned at 55, where this epilog's hand-padded lines put "#"; the text ends with the newline of
// its last example line.
const std::string INTEGRATIONS_MAIN_EPILOG =
    "Examples:\n"
    "  mivo integrations                                   # List all integrations\n"
    "  mivo integrations add github                        # Add GitHub integration\n" +
    example(cat("  mivo integrations remove github ", settings::SAMPLE_EMAIL_2), 55,
            "# Remove specific integration") +
    "  mivo integrations show github                       # Show all GitHub integrations account\n" +
    example(cat("  mivo integrations show github ", settings::SAMPLE_EMAIL_2), 55,
            "# Show specific integration details");

const std::string INTEGRATIONS_ADD_EPILOG =
    "Examples:\n"
    "  mivo integrations add github\n"
    "  mivo integrations add google\n";

// Starting from std::string turns every later + into an append onto a string, whatever type the
// settings value has.
const std::string INTEGRATIONS_REMOVE_EPILOG =
    std::string("Examples:\n") + "  mivo integrations remove github " + settings::SAMPLE_EMAIL_2 + "\n" +
    "  mivo integrations remove google " + settings::SAMPLE_EMAIL_2 + "\n";

// Aligned at character 62, the column of this epilog's hand-padded comments.
const std::string INTEGRATIONS_SHOW_EPILOG =
    "Examples:\n"
    "  mivo integrations show github                              # Show all GitHub integrations accounts\n"
    "  mivo integrations show google                              # Show all Google integrations accounts\n" +
    example(cat("  mivo integrations show google ", settings::SAMPLE_GOOGLE_EMAIL), 62,
            "# Show specific integration details");

const std::string METAVAR_CONNECTOR = "<connector> (example: github, google)";

const std::string METAVAR_ACCOUNT =
    std::string("<user_identifier> (example: ") + settings::SAMPLE_EMAIL_2 + ")";

// Adding the literal to the std::string that example returns gives a string; the spliced line is
// this epilog's only example.
const std::string USERS_MAIN_EPILOG =
    "Examples:\n" + example(cat("  mivo users create ", settings::SAMPLE_USER), 34, "# Create new user");

const std::string USERS_CREATE_EPILOG = std::string("Examples:\n") + "  mivo users create " +
                                        settings::SAMPLE_USER + "\n" + "  mivo users create " +
                                        settings::SAMPLE_USER_2 + "\n" + "  ";

}  // namespace mivo_cli
