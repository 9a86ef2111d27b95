// Caps the size of the files this process, and the processes it starts meanwhile, may write: a write past
// the cap fails with EFBIG instead of raising SIGXFSZ. Provokes a failed save without permission bits, so
// it works as root too.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace mivo_test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // An ignored signal stays ignored across exec, so a child started meanwhile is not killed either.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        const rlimit limit{bytes, old_limit_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_limit_{};
    void (*old_handler_)(int);
};

}  // namespace mivo_test
