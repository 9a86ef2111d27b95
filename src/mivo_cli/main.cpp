#include "mivo_cli/main.hpp"

#include <iostream>

#include "mivo_cli/constants.hpp"

namespace mivo_cli {

int main(const std::vector<std::string>&) {
    std::cout << "usage: mivo [-h] {auth,integrations,users} ...\n\n" << MAIN_EPILOG;
    return EXIT_INVALID_SUBCOMMAND;
}

}  // namespace mivo_cli
