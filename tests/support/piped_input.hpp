// Puts a pipe in place of standard input while it lives, so code that reads descriptor 0 in this process
// reads the given text. The write end stays open until close_input(), then the reader finds the end of input.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace mivo_test {

class PipedInput {
  public:
    // The text must fit the pipe's buffer (64 KiB on Linux): it is written before anyone reads.
    explicit PipedInput(const std::string& text) : saved_stdin_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // With standard input closed, the pipe's read end is already descriptor 0.
        if (fds[0] != STDIN_FILENO) {
            ::dup2(fds[0], STDIN_FILENO);
            ::close(fds[0]);
        }
        write_end_ = fds[1];
        if (::write(write_end_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write failed");
        }
    }
    ~PipedInput() {
        close_input();
        if (saved_stdin_ >= 0) {
            ::dup2(saved_stdin_, STDIN_FILENO);
            ::close(saved_stdin_);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;

    void close_input() {
        if (write_end_ >= 0) ::close(write_end_);
        write_end_ = -1;
    }

  private:
    int saved_stdin_;
    int write_end_ = -1;
};

}  // namespace mivo_test
