#include "mivo_cli/out_of_memory.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include "mivo_cli/constants.hpp"

namespace mivo_cli {

namespace {

bool ends_in_bad_alloc() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return false;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Nothing here asks for memory: the line is fixed, and standard error is unbuffered.
[[noreturn]] void end_run() {
    if (ends_in_bad_alloc()) {
        static constexpr std::string_view LINE = "\x1b[91m\u2717 Unexpected error: std::bad_alloc\x1b[0m\n";
        std::fflush(stdout);
        std::fwrite(LINE.data(), 1, LINE.size(), stderr);
        std::_Exit(EXIT_GENERAL_ERROR);
    }
    // Any other cause ends as it would have without this handler.
#if defined(__GLIBCXX__)
    __gnu_cxx::__verbose_terminate_handler();
#endif
    std::abort();
}

}  // namespace

void install_out_of_memory_handler() { std::set_terminate(end_run); }

}  // namespace mivo_cli
