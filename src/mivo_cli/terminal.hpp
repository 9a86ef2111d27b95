// The signal state (the interrupt flag, and what the signals that end the run undo): the process's only
// mutable global state.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <string>
#include <string_view>

namespace mivo_cli::terminal {

// Installs the SIGINT handler (no SA_RESTART) and its self-pipe, and a handler for every other catchable
// signal whose default action ends the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, ...):
// it undoes what is held for it (below), then ends the run by that same signal. The stop signals (SIGTSTP,
// SIGTTIN, SIGTTOU) give a held terminal back while the run is stopped. A signal ignored at start (nohup, a
// background job) stays ignored, SIGINT too, and one that already has a handler (a sanitizer's) keeps it.
// Safe to call more than once.
void install_interrupt_handler();

// True when SIGINT arrived and has not been handled yet.
bool interrupt_pending() noexcept;

// Marks the pending interrupt as handled and drains the self-pipe.
void clear_interrupt() noexcept;

// Read end of the self-pipe: readable once SIGINT arrived. -1 before the handler is installed.
int interrupt_fd() noexcept;

// Throws Interrupted when an interrupt is pending; the flag stays set for whoever handles it.
void throw_if_interrupted();

// Starts a run: nothing is done yet, and an interrupt cancels it.
void begin_run() noexcept;

// Called just before a step that cannot be undone begins (a save's rename, the browser's start): throws
// Interrupted when an interrupt came before it, and nothing has begun. From then on an interrupt no longer
// cancels the run: the step finishes and the run reports what it did.
void commit_step();

// Whether a pending interrupt cancels the run: one has come, and nothing that cannot be undone has begun.
bool interrupt_cancels() noexcept;

// Notes what the run has done that cannot be undone, in a few words ("User 'bob' was created"), for the line
// that reports a standard output that fails afterwards; an interrupt no longer cancels the run either.
void note_done(std::string what);

// What was noted done; empty when nothing was.
const std::string& done() noexcept;

// Writes to standard error without ever blocking in write(), which no interrupt could end once it has come:
// standard error may be a full pipe that nobody reads (2>&1 too). Once an interrupt has come, a wait for
// room gives up after a short time, and after one has given up no later write waits.
void write_err_unblocked(std::string_view text) noexcept;

// Something that the signals that end the run undo before they end it (end_interrupted_run too): terminal
// attributes put back on standard input (and the line ended on standard error), or a file removed. Held
// from hold_terminal() or hold_file() until release() or the end of this object; one terminal and one file
// at a time in the process. Create a file and hold it under EndSignalsBlocked, so that none of these
// signals comes between.
class UndoneOnEnd {
  public:
    UndoneOnEnd() = default;
    ~UndoneOnEnd() { release(); }
    UndoneOnEnd(const UndoneOnEnd&) = delete;
    UndoneOnEnd& operator=(const UndoneOnEnd&) = delete;

    // `saved` is what the terminal is given back; `changed`, what the run sets on it now. While the run is
    // stopped (SIGTSTP, SIGTTIN, SIGTTOU) the terminal is as saved, and once it goes on in the foreground
    // `changed` is set again, until put_back_terminal().
    void hold_terminal(const termios& saved, const termios& changed) noexcept;
    // Sets the saved attributes back and releases them.
    void put_back_terminal() noexcept;
    void hold_file(const std::string& path) noexcept;
    void release() noexcept;

  private:
    std::atomic<bool>* held_ = nullptr;  // the flag that announces what it holds to the handler
};

// Holds the signals that end the run back in this thread while it lives (all but those a fault of the
// running code raises, which cannot wait); one that came meanwhile is handled when it ends.
class EndSignalsBlocked {
  public:
    EndSignalsBlocked() noexcept;
    ~EndSignalsBlocked();
    EndSignalsBlocked(const EndSignalsBlocked&) = delete;
    EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

  private:
    sigset_t saved_{};
};

// Marks a write of standard output while it lives. A SIGINT that comes meanwhile makes the write return at
// once, failed if it was not done yet: it may block for as long as nobody reads, and the C library would
// go on writing the rest of it. Standard output is the same again once this ends.
class OutputWrite {
  public:
    OutputWrite() noexcept;
    ~OutputWrite();
    OutputWrite(const OutputWrite&) = delete;
    OutputWrite& operator=(const OutputWrite&) = delete;

    // Whether SIGINT cut the write short.
    bool cut() const noexcept;

  private:
    bool outer_;  // whether a write was already underway
};

// Ends the run where SIGINT cut a write of standard output short, so that nothing follows the gap: what is
// held is undone, one error line goes to standard error, the exit code is 1, and what standard output
// still holds is dropped with the process.
[[noreturn]] void end_interrupted_run() noexcept;

}  // namespace mivo_cli::terminal
