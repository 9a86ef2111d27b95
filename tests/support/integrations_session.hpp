// What the integrations command tests share: a signed-in HOME whose session points at a scripted fake
// service, and runs of mivo (as the binary, or by either runner).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/json.hpp"
#include "mivo_cli/utils.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/runner.hpp"
#include "support/temp_dir.hpp"

namespace mivo_test {

using mivo_cli::Json;

inline Json envelope(const Json& data) { return {{"success", true}, {"data", data}}; }

class IntegrationsCli : public ::testing::Test {
  protected:
    static constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";
    static constexpr const char* TOKEN = "session-token-1";

    void SetUp() override { write_session(service.base_url()); }

    void write_session(const std::string& api_url) const {
        std::filesystem::create_directories(home.path() / ".mivo");
        const Json session = {{"client_api_key", CLIENT_KEY},
                              {"api_url", api_url},
                              {"username", "alice"},
                              {"token", TOKEN},
                              {"token_type", "Bearer"},
                              {"expires_at", "2030-01-01T00:00:00"},
                              {"user_id", "u-1"},
                              {"is_revoked", false}};
        std::ofstream(session_file()) << session.dump(2);
    }

    std::filesystem::path session_file() const { return home.path() / ".mivo" / "config.json"; }
    void sign_out() const { std::filesystem::remove_all(home.path() / ".mivo"); }

    // The signed-in user's record, with these integration entries.
    void user_has(const Json& integrations) {
        service.reply_json(
            "GET", "/clients/user", 200,
            envelope({{"id", "u-1"}, {"identifier", "alice"}, {"integrations", integrations}}));
    }

    // The connector list: one top-level member per name, in this order.
    void connectors_are(const std::vector<std::string>& names) {
        Json reply = Json::object();
        for (const auto& name : names) reply[name] = {{"name", name}};
        service.reply_json("GET", "/connectors", 200, reply);
    }

    CliResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::map<std::string, std::string>& env = {}) {
        CliOptions options{.home = home.path(), .input = input, .env = env};
        return run_mivo(args, options);
    }

    CliResult run(const std::vector<std::string>& args, const CliOptions& options) {
        CliOptions with_home = options;
        with_home.home = home.path();
        return run_mivo(args, with_home);
    }

    // The OAuth start of `integrations add github`: its URL, its reply, and what the command prints of it
    // up to the browser question.
    static inline const std::string AUTH_URL =
        "https://auth.example.test/authorize?client=1&state=a%20b;$(id)'";
    void reply_oauth_start() {
        service.reply_json("POST", "/connectors/github/integrations", 200, envelope({{"url", AUTH_URL}}));
    }
    static std::string url_block() {
        return info("Initiating OAuth flow for github...") + success("OAuth flow initiated for github!") +
               info("Please visit the following URL to complete the integration:") + "\n" +
               info("  " + AUTH_URL) + "\n" +
               info("After completing the OAuth flow, you can check your integrations with:") +
               info("  mivo integrations") + "Open URL in browser? [y/N]: ";
    }

    // github and slack on offer; the user has a github integration when `existing` is set.
    void offer_github(bool existing) {
        connectors_are({"github", "slack"});
        has_integration(existing);
    }
    void has_integration(bool existing) {
        service.reply_json("GET", "/connectors/github/integration-exists", 200,
                           envelope({{"has_integration", existing}}));
    }

    // "METHOD path" of every request the service received, in order.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& request : service.requests()) lines.push_back(request.method + " " + request.path);
        return lines;
    }

    FakeService service;
    TempDir home;
};

// The same, for behaviour that both runners must show: each test runs once per runner.
using IntegrationsEveryRunner = EveryRunnerOf<IntegrationsCli>;

}  // namespace mivo_test
