// mivo-bench-service: a fake MIVO service for scripts/bench. It serves fixed replies, made once at
// start, for the two requests of `mivo integrations`: the signed-in user with N integration entries and
// the list of M connectors. Every second entry belongs to the first connector, so that
// `mivo integrations show connector-0000` lists half of them; the rest spread evenly over the others.
// Prints MIVO_API_URL=... once it listens on 127.0.0.1; stops on SIGINT or SIGTERM, or after its lifetime.
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lifetime.hpp"
#include "mivo_cli/json.hpp"
#include "numbers.hpp"

namespace {

using mivo_cli::Json;

constexpr std::string_view USAGE =
    "usage: mivo-bench-service [--entries N] [--connectors M] [--port P] [--max-seconds S]\n"
    "  --entries N      integration entries of the signed-in user (default 1000)\n"
    "  --connectors M   connectors on offer (default 1000)\n"
    "  --port P         port on 127.0.0.1; 0 (the default) takes any free port\n"
    "  --max-seconds S  stop after S seconds (default 600)\n";

struct Options {
    long entries = 1000;
    long connectors = 1000;
    long port = 0;
    long max_seconds = 600;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        long* field = name == "--entries"       ? &options.entries
                      : name == "--connectors"  ? &options.connectors
                      : name == "--port"        ? &options.port
                      : name == "--max-seconds" ? &options.max_seconds
                                                : nullptr;
        const long high = name == "--port" ? 65535 : 10'000'000;
        const auto value = mivo_test::parse_number(argv[i + 1], name == "--port" ? 0L : 1L, high);
        if (field == nullptr || !value) return std::nullopt;
        *field = *value;
    }
    if (argc % 2 == 0) return std::nullopt;
    return options;
}

std::string connector_name(long index) {
    char name[32];
    std::snprintf(name, sizeof name, "connector-%04ld", index);
    return name;
}

std::string envelope(const Json& data) {
    return Json{{"success", true}, {"data", data}, {"error", nullptr}}.dump();
}

std::string user_reply(const Options& options) {
    Json integrations = Json::array();
    for (long i = 0; i < options.entries; ++i) {
        const long others = options.connectors - 1;
        const long connector = i % 2 == 0 || others == 0 ? 0 : 1 + (i / 2) % others;
        integrations.push_back({{"id", "int_" + std::to_string(i)},
                                {"connector", connector_name(connector)},
                                {"user_identifier", "account-" + std::to_string(i) + "@example.com"},
                                {"selected", i % 7 == 0}});
    }
    return envelope({{"id", "user_1"},
                     {"identifier", "bench@example.com"},
                     {"secret_preview", "benc****"},
                     {"is_active", true},
                     {"client_id", "client_1"},
                     {"integrations", std::move(integrations)}});
}

// The connector list is an object whose member names are the connectors.
std::string connectors_reply(const Options& options) {
    Json connectors = Json::object();
    for (long i = 0; i < options.connectors; ++i) {
        connectors[connector_name(i)] = {
            {"name", "Connector " + std::to_string(i)}, {"auth_type", "oauth2"}, {"scopes", {"read"}}};
    }
    return connectors.dump();
}

// Sends the reply without copying it for every request.
void serve(httplib::Response& response, const std::string& body) {
    response.set_content_provider(body.size(), "application/json",
                                  [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(body.data() + offset, length);
                                  });
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }
    const mivo_test::Lifetime lifetime("mivo-bench-service", std::chrono::seconds(options->max_seconds));
    std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the service
    const std::string user = user_reply(*options);
    const std::string connectors = connectors_reply(*options);
    const std::string not_found =
        Json{{"success", false}, {"data", nullptr}, {"error", {{"message", "Not found"}}}}.dump();

    httplib::Server server;
    server.set_tcp_nodelay(true);  // else a reply written in two parts can wait for a delayed ACK
    server.Get("/clients/user", [&](const httplib::Request&, httplib::Response& res) { serve(res, user); });
    server.Get("/connectors",
               [&](const httplib::Request&, httplib::Response& res) { serve(res, connectors); });
    server.set_error_handler([&](const httplib::Request&, httplib::Response& res) {
        res.set_content(not_found, "application/json");
    });

    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                        : (server.bind_to_port("127.0.0.1", static_cast<int>(options->port))
                                               ? static_cast<int>(options->port)
                                               : -1);
    if (port < 0) {
        std::cerr << "mivo-bench-service: cannot listen on 127.0.0.1:" << options->port << '\n';
        return 1;
    }
    std::cout << "MIVO_API_URL=http://127.0.0.1:" << port << std::endl;

    std::thread listener([&server] { server.listen_after_bind(); });
    lifetime.wait();
    server.stop();
    listener.join();
    return 0;
}
