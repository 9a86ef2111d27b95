// The signal state (the interrupt flag, and what the signals that end the run undo): the process's only
// mutable global state.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <string>

namespace mivo_cli::terminal {

// Installs the SIGINT handler (no SA_RESTART) and its self-pipe, and the handlers of SIGTERM, SIGHUP and
// SIGQUIT (a signal ignored at start stays ignored). Those three undo what is held for them (below), then
// end the run by that same signal. Safe to call more than once.
void install_interrupt_handler();

// True when SIGINT arrived and has not been handled yet.
bool interrupt_pending() noexcept;

// Marks the pending interrupt as handled and drains the self-pipe.
void clear_interrupt() noexcept;

// Read end of the self-pipe: readable once SIGINT arrived. -1 before the handler is installed.
int interrupt_fd() noexcept;

// Throws Interrupted when an interrupt is pending; the flag stays set for whoever handles it.
void throw_if_interrupted();

// Something that SIGTERM, SIGHUP and SIGQUIT undo before they end the run: terminal attributes put back on
// standard input (and the line ended on standard error), or a file removed. Held from hold_terminal() or
// hold_file() until release() or the end of this object; one terminal and one file at a time in the
// process. Create a file and hold it under EndSignalsBlocked, so that none of these signals comes between.
class UndoneOnEnd {
  public:
    UndoneOnEnd() = default;
    ~UndoneOnEnd() { release(); }
    UndoneOnEnd(const UndoneOnEnd&) = delete;
    UndoneOnEnd& operator=(const UndoneOnEnd&) = delete;

    void hold_terminal(const termios& saved) noexcept;
    void hold_file(const std::string& path) noexcept;
    void release() noexcept;

  private:
    std::atomic<bool>* held_ = nullptr;  // the flag that announces what it holds to the handler
};

// Holds SIGTERM, SIGHUP and SIGQUIT back in this thread while it lives; one that came meanwhile is handled
// when it ends.
class EndSignalsBlocked {
  public:
    EndSignalsBlocked() noexcept;
    ~EndSignalsBlocked();
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

  private:
    sigset_t saved_{};
};

}  // namespace mivo_cli::terminal
