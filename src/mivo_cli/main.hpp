// The entry of the program: command discovery, the top-level parser and the guarded run.
#pragma once

#include <string>
#include <vector>

namespace mivo_cli {

// Runs mivo with the command-line arguments (without the program name) and returns the exit code.
// Throws ExitRequest when the run ends early (help, usage error).
int main(const std::vector<std::string>& args);

}  // namespace mivo_cli
