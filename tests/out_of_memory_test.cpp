#include "mivo_cli/out_of_memory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <stdexcept>

namespace mivo_cli {
namespace {

// An exception that leaves a function that may not throw ends the run through std::terminate, as one
// from a destructor does (the library's, which allocates).
void call_where_none_may_leave(void (*function)()) noexcept { function(); }

TEST(OutOfMemoryHandlerDeathTest, AFailedAllocationEndsInOneErrorLineAndExitCode1) {
    EXPECT_EXIT(
        {
            install_out_of_memory_handler();
            call_where_none_may_leave([] { throw std::bad_alloc(); });
        },
        testing::ExitedWithCode(1), "^\x1b\\[91m\u2717 Unexpected error: std::bad_alloc\x1b\\[0m\n$");
}

TEST(OutOfMemoryHandlerDeathTest, AnyOtherCauseStillAborts) {
    EXPECT_EXIT(
        {
            install_out_of_memory_handler();
            call_where_none_may_leave([] { throw std::runtime_error("not memory"); });
        },
        testing::KilledBySignal(SIGABRT), "not memory");
    EXPECT_EXIT(
        {
            install_out_of_memory_handler();
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace mivo_cli
