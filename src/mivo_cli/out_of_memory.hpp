// The last word on a failed allocation: one error line and exit code 1, never an abort.
#pragma once

namespace mivo_cli {

// A failed allocation is a std::bad_alloc that the guards report like any other error. A destructor may
// need memory too (the JSON library's does, to free a large value without recursion), and when it gets
// none, at the end of a scope or while the program unwinds from another error, the run ends through
// std::terminate. The handler installed here ends it there with the error line that main's guard would
// have written and EXIT_GENERAL_ERROR, when the cause is a bad_alloc; every other cause keeps the default
// ending.
void install_out_of_memory_handler();

}  // namespace mivo_cli
