// How the fake service programs end: on SIGINT or SIGTERM, or once their lifetime is up, so they never
// linger.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
#include <string_view>

namespace mivo_test {

class Lifetime {
  public:
    // Blocks the stop signals; made before any thread starts, so that every thread inherits the mask
    // and the signals queue for `wait`.
    Lifetime(std::string_view program, std::chrono::seconds length)
        : program_(program), deadline_(std::chrono::steady_clock::now() + length) {
        sigemptyset(&stop_signals_);
        sigaddset(&stop_signals_, SIGINT);
        sigaddset(&stop_signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop_signals_, nullptr);
    }

    // Returns on a stop signal or at the deadline.
    void wait() const {
        while (true) {
            const auto left = deadline_ - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                std::cerr << program_ << ": lifetime over, stopping\n";
                return;
            }
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{seconds.count(),
                                   static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
            if (sigtimedwait(&stop_signals_, nullptr, &timeout) >= 0) return;
            if (errno != EAGAIN && errno != EINTR) return;
        }
    }

  private:
    std::string_view program_;
    std::chrono::steady_clock::time_point deadline_;
    sigset_t stop_signals_;
};

}  // namespace mivo_test
