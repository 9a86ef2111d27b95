// mivo-fake-service: the stateful fake MIVO service as a program, for trying mivo without the real
// service. Prints the login command line for it (its address and the demo credentials), then serves until
// SIGINT or SIGTERM, or until its lifetime is up, so it never lingers.
#include <signal.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "fake_service/stateful.hpp"
#include "lifetime.hpp"
#include "numbers.hpp"

namespace {

constexpr std::string_view USAGE =
    "usage: mivo-fake-service [-h] [--port N] [--max-seconds N] [--log]\n"
    "Prints the mivo login command line for the service, then serves on 127.0.0.1.\n"
    "  --port N         port on 127.0.0.1; 0 (the default) takes any free port\n"
    "  --max-seconds N  stop after N seconds (default 600)\n"
    "  --log            write one line per request to standard error\n";

struct Options {
    int port = 0;
    int max_seconds = 600;
    bool log = false;
    bool help = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--log" || arg == "--help" || arg == "-h") {
            (arg == "--log" ? options.log : options.help) = true;
            continue;
        }
        if ((arg != "--port" && arg != "--max-seconds") || i + 1 == argc) return std::nullopt;
        const auto value = arg == "--port" ? mivo_test::parse_number(argv[++i], 0, 65535)
                                           : mivo_test::parse_number(argv[++i], 1, 86400);
        if (!value) return std::nullopt;
        (arg == "--port" ? options.port : options.max_seconds) = *value;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }
    if (options->help) {
        std::cout << USAGE;
        return 0;
    }

    const mivo_test::Lifetime lifetime("mivo-fake-service", std::chrono::seconds(options->max_seconds));
    signal(SIGPIPE, SIG_IGN);

    try {
        mivo_test::StatefulService::Logger log;
        if (options->log) log = [](const std::string& line) { std::cerr << line << '\n'; };
        const mivo_test::StatefulService service(options->port, log);
        // Fake values, printed on purpose: the line to paste to sign in to it. None needs quoting.
        std::cout << "mivo auth login --api-url " << service.base_url() << ' ' << service.client_key() << ' '
                  << service.demo_identifier() << ' ' << service.demo_secret() << std::endl;
        std::cerr << "mivo-fake-service: serving on " << service.base_url() << "; stops after "
                  << options->max_seconds << " s (--max-seconds N) or at Ctrl-C\n";
        lifetime.wait();
    } catch (const std::exception& e) {
        std::cerr << "mivo-fake-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
