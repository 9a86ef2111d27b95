#include "mivo_cli/main.hpp"

#include <string>
#include <vector>

#include "mivo_cli/streams.hpp"
#include "mivo_cli/utils.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    int exit_code = 0;
    try {
        exit_code = mivo_cli::main(args);
    } catch (const mivo_cli::ExitRequest& request) {
        exit_code = request.code;
    }
    return mivo_cli::end_of_run(exit_code);
}
