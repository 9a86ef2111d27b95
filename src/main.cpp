#include "mivo_cli/main.hpp"

#include <string>
#include <vector>

#include "mivo_cli/utils.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return mivo_cli::main(args);
    } catch (const mivo_cli::ExitRequest& request) {
        return request.code;
    }
}
