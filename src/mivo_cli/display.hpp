// How values from the service are shown, and which of them count as true.
#pragma once

#include <string>
#include <string_view>

#include "mivo_cli/json.hpp"

namespace mivo_cli {

// Texts as they are, numbers in decimal, True/False/None, arrays and objects in bracketed form.
std::string display_text(const Json& value);

// The display text, except that a text is quoted and escaped (as an item of an array or object).
std::string inner_display_text(const Json& value);

// False for null, false, zero, and an empty text, array or object; true for everything else.
bool counts_as_true(const Json& value);

// A key in title case: each character that follows a cased character in lower case, every other one in
// title case, with the full Unicode mappings (one character may become several). Bytes that are not
// valid UTF-8 stay as they are.
std::string title_case(std::string_view key);

// Text from outside the program as it may reach the terminal: C0 controls, DEL and C1 controls written
// as escapes (\t, \n, \r, \x1b, \x7f, \x85, ...), and so is each byte that is not part of valid UTF-8
// (\x9b, \xff), so none acts as a control sequence, and each character that reorders or breaks the text
// around it (\u202e, \u2066, \u2028, ...), so none makes it show as another; every other character as it
// is. A lone surrogate that the JSON reader kept stays for the writes to show as U+FFFD.
std::string escape_controls(std::string_view text);
// The same, giving the text itself back when nothing in it is escaped.
std::string escape_controls(std::string&& text);
// The same for text that was never JSON (the command line, the environment, a header): there the
// reader's form of a lone surrogate (ED A0 80 to ED BF BF) is three bytes that are not UTF-8, each shown
// as \xNN. What it gives back holds no such form, and escape_controls leaves it as it is.
std::string escape_non_json(std::string_view text);

}  // namespace mivo_cli
