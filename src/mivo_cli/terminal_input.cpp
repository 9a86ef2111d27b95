#include "mivo_cli/terminal_input.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::terminal {

namespace {

// Waits until standard input is readable. Waiting on the self-pipe too closes the gap between a check of
// the flag and a blocking read, in which a SIGINT would otherwise go unnoticed.
void wait_for_input() {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
    for (;;) {
        throw_if_interrupted();
        if (::poll(fds, 2, -1) >= 0) {
            throw_if_interrupted();
            return;
        }
        if (const int error = errno; error != EINTR)
            throw std::system_error(error, std::generic_category(), "poll");
    }
}

// Puts the terminal's saved attributes back and ends the hidden line, on every path, also when a signal
// ends the run meanwhile. While the run is stopped the terminal is as saved, and `hidden` is set again when
// it goes on.
class TerminalRestorer {
  public:
    TerminalRestorer(const termios& saved, const termios& hidden) { on_end_.hold_terminal(saved, hidden); }
    ~TerminalRestorer() {
        // Released before the line break, so a signal that comes now does not end the line twice.
        on_end_.put_back_terminal();
        write_err("\n");
    }
    TerminalRestorer(const TerminalRestorer&) = delete;
    TerminalRestorer& operator=(const TerminalRestorer&) = delete;

  private:
    UndoneOnEnd on_end_;
};

void set_attributes(const termios& attributes) {
    // TCSAFLUSH drops what was typed before the prompt, so it is not taken as the hidden answer.
    while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &attributes) != 0) {
        if (const int error = errno; error != EINTR) {
            throw std::system_error(error, std::generic_category(), "tcsetattr");
        }
        throw_if_interrupted();
    }
}

void write_prompt(std::string_view prompt) {
    flush_out();
    write_err(prompt);
}

}  // namespace

std::string read_line() {
    flush_out();
    std::string line;
    // One byte at a time: nothing past the line break is taken from the stream, so the next question
    // finds its own answer there.
    for (;;) {
        wait_for_input();
        char byte = 0;
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 1) {
            if (byte == '\n') return line;
            line.push_back(byte);
        } else if (count == 0) {
            if (line.empty()) throw std::runtime_error("EOF when reading a line");
            return line;
        } else if (const int error = errno; error != EINTR && error != EAGAIN) {
            throw std::system_error(error, std::generic_category(), "read");
        }
    }
}

std::string read_hidden_line(std::string_view prompt) {
    termios saved{};
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        write_prompt(prompt);
        return read_line();
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    const TerminalRestorer restorer(saved, quiet);
    set_attributes(quiet);
    write_prompt(prompt);
    return read_line();
}

}  // namespace mivo_cli::terminal
