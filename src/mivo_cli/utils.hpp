// The error type, the ends of a run, and what a run prints: status lines, headers, tables.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli {

// The one error the system reports in its own words. Its text is the message, nothing more; a cause
// is attached with std::throw_with_nested by whoever raises it.
class CLIError : public std::runtime_error {
  public:
    explicit CLIError(std::string message, std::optional<Json> data = std::nullopt)
        : std::runtime_error(""), data(std::move(data)), message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    // The whole text: a message from the service may hold a NUL byte, where what() ends.
    const std::string& message() const noexcept { return message_; }

    std::optional<Json> data;

  private:
    std::string message_;
};

// The text of an error as it is shown: a CLIError's whole message, what() of any other.
std::string_view error_message(const std::exception& error) noexcept;

// An interrupt from the keyboard. Not a std::exception, so the generic guards let it pass.
struct Interrupted {};

// What a run that an interrupt ends reports.
inline constexpr std::string_view INTERRUPTED_MESSAGE = "Operation cancelled by user";

// The run ends now with this exit code (help, usage error, group error). Only src/main.cpp catches it.
struct ExitRequest {
    int code;
};

struct Colors {
    static constexpr std::string_view GREEN = "\x1b[92m";
    static constexpr std::string_view RED = "\x1b[91m";
    static constexpr std::string_view YELLOW = "\x1b[93m";
    static constexpr std::string_view BLUE = "\x1b[94m";
    static constexpr std::string_view BOLD = "\x1b[1m";
    static constexpr std::string_view RESET = "\x1b[0m";
};

void print_success(std::string_view message);
// Flushes standard output first, so a combined stream keeps the order of the lines.
void print_error(std::string_view message);
// The line that print_error writes.
std::string error_line(std::string_view message);
void print_warning(std::string_view message);
void print_info(std::string_view message);
void print_header(std::string_view title);

// Cells are shown by their display text; widths count code points. The rows are taken: their cells become
// the texts shown, so that a large table is not held twice. When the filling (the blanks of the header line
// and the rows, and the dashes those of the header line add to the rule) would pass 64 MiB, the whole table
// is written unpadded: the header line, its rule and every row.
void print_table(const std::vector<std::string>& headers, std::vector<std::vector<Json>> rows,
                 const std::optional<std::string>& title = std::nullopt);
// The same for cells that are texts already.
void print_table(const std::vector<std::string>& headers, std::vector<std::vector<std::string>> rows,
                 const std::optional<std::string>& title = std::nullopt);

int fail(std::string_view message, int exit_code = EXIT_GENERAL_ERROR);
int succeed(const std::optional<std::string>& message = std::nullopt);

}  // namespace mivo_cli
