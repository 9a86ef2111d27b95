// mivo-fake-service: the stateful fake MIVO service as a program, for trying mivo without the real
// service. Prints where it listens and the demo credentials as NAME=value lines, then serves until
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
    "usage: mivo-fake-service [--port N] [--max-seconds N] [--log]\n"
    "  --port N         port on 127.0.0.1; 0 (the default) takes any free port\n"
    "  --max-seconds N  stop after N seconds (default 600)\n"
    "  --log            write one line per request to standard error\n";

struct Options {
    int port = 0;
    int max_seconds = 600;
    bool log = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--log") {
            options.log = true;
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

    const mivo_test::Lifetime lifetime("mivo-fake-service", std::chrono::seconds(options->max_seconds));
    signal(SIGPIPE, SIG_IGN);

    try {
        mivo_test::StatefulService::Logger log;
        if (options->log) log = [](const std::string& line) { std::cerr << line << '\n'; };
        const mivo_test::StatefulService service(options->port, log);
        // Fake values, printed on purpose: they are what a user types into mivo to try it.
        std::cout << "MIVO_API_URL=" << service.base_url() << '\n'
                  << "MIVO_CLIENT_KEY=" << service.client_key() << '\n'
                  << "MIVO_USER=" << service.demo_identifier() << '\n'
                  << "MIVO_SECRET=" << service.demo_secret() << std::endl;
        std::cerr << "mivo-fake-service: serving on " << service.base_url() << " for at most "
                  << options->max_seconds << " s; Ctrl-C stops it\n";
        lifetime.wait();
    } catch (const std::exception& e) {
        std::cerr << "mivo-fake-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
