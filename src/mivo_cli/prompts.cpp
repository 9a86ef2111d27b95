/*
 * Asks the user at the terminal for a text answer or a yes/no answer. Both show the question with
 * control characters escaped, read one line and strip Unicode white space from both ends. An empty
 * answer takes the default. An interrupt is cleared in both: prompt_for_input rethrows it nested
 * in a CLIError, while confirm_action answers no.
 */
#include "mivo_cli/prompts.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <exception>

#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/terminal_input.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace {

// Removes white space (by the Unicode White_Space property) from both ends of UTF-8 text; a stray byte
// is not white space.
std::string strip(const std::string& text) {
    // begin starts past the end and end at zero, so text with no non-space code point gives begin
    // >= end and an empty result; for "  ab " begin ends at 2 and end at 4, giving "ab".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, pos)))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string();
}

// Only "y" and "yes" count, so lower-casing ASCII letters is enough: no other character lower-cases to them.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string prompt_for_input(std::string_view prompt, const std::optional<std::string>& default_value,
                             bool hide, bool required) {
    // An empty default counts as none: no brackets are shown and an empty answer is not replaced
    // by it.
    const bool has_default = default_value && !default_value->empty();
    std::string line = escape_controls(prompt);
    line += has_default ? " [" + escape_controls(*default_value) + "]: " : ": ";

    std::string answer;
    try {
        if (hide) {
            answer = terminal::read_hidden_line(line);
        } else {
            write_out(line);
            answer = terminal::read_line();
        }
    } catch (const Interrupted&) {
        terminal::clear_interrupt();
        std::throw_with_nested(CLIError(std::string(INTERRUPTED_MESSAGE)));
    }

    answer = strip(answer);
    // The default is checked before `required`, so a prompt with a default never throws for an
    // empty answer.
    if (answer.empty() && has_default) return *default_value;
    if (answer.empty() && required) throw CLIError("Input is required");
    return answer;
}

bool confirm_action(std::string_view message, bool default_value) {
    write_out(escape_controls(message).append(default_value ? " [Y/n]" : " [y/N]").append(": "));
    std::string answer;
    try {
        answer = ascii_lower(strip(terminal::read_line()));
    } catch (const Interrupted&) {
        terminal::clear_interrupt();
        // The interrupt is cleared, so the run goes on with the action declined.
        return false;
    }
    if (answer.empty()) return default_value;
    return answer == "y" || answer == "yes";
}

}  // namespace mivo_cli
