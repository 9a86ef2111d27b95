#include "mivo_cli/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

#include "mivo_cli/utils.hpp"

namespace mivo_cli::terminal {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
// Written only before the handler is installed; read by the handler afterwards.
int pipe_fds[2] = {-1, -1};

extern "C" void on_sigint(int) {
    const int saved_errno = errno;
    interrupt_flag = 1;
    if (pipe_fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(pipe_fds[1], &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

void install_interrupt_handler() {
    if (pipe_fds[0] >= 0) return;
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
    if (::sigaction(SIGINT, &action, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
    }
}

bool interrupt_pending() noexcept { return interrupt_flag != 0; }

void clear_interrupt() noexcept {
    interrupt_flag = 0;
    if (pipe_fds[0] < 0) return;
    char buffer[64];
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
}

int interrupt_fd() noexcept { return pipe_fds[0]; }

void throw_if_interrupted() {
    if (interrupt_pending()) throw Interrupted{};
}

}  // namespace mivo_cli::terminal
