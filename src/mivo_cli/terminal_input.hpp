// Line input and hidden input on standard input.
#pragma once

#include <string>
#include <string_view>

namespace mivo_cli::terminal {

// Flushes standard output, then reads one line from standard input, without its line break. Throws
// Interrupted when SIGINT arrives while it waits (the flag stays set for whoever handles it), and
// std::runtime_error at end of input before the first character.
std::string read_line();

// Writes the prompt to standard error and reads one line as read_line does. When standard input is a
// terminal, echo is off while the line is read, comes back on every path, and a line break follows.
std::string read_hidden_line(std::string_view prompt);

}  // namespace mivo_cli::terminal
