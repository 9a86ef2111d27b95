#include "mivo_cli/main.hpp"

#include <fcntl.h>

#include <cerrno>

#include "mivo_cli/streams.hpp"
#include "mivo_cli/utils.hpp"

namespace {

// A descriptor of 0, 1 and 2 that the process was started without would be taken by the first file the
// program opens (the interrupt pipe, the session file): a prompt would read that file and status lines
// would be written into it. Each closed one becomes /dev/null opened for reading, so a read finds the end
// of input and a write fails as it did on the closed descriptor. Going up from 0, the lowest free
// descriptor is always the one just found closed.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    int exit_code = 0;
    try {
        exit_code = mivo_cli::main(mivo_cli::command_line_arguments(argc, argv));
    } catch (const mivo_cli::ExitRequest& request) {
        exit_code = request.code;
    }
    return mivo_cli::end_of_run(exit_code);
}
