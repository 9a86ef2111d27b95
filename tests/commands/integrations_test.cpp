// The integrations command class in this process, through main() with a registry that holds its module
// and empty auth and users modules: discovery finds the class, and the flows run against the fake
// service without the other command groups.
#include "mivo_cli/commands/integrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/main.hpp"
#include "support/capture.hpp"
#include "support/run_main.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli::commands {
namespace {

mivo_test::MainResult run(const std::vector<std::string>& args) { return mivo_test::run_main(args); }

Json envelope(const Json& data) { return {{"success", true}, {"data", data}}; }

class IntegrationsInProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path() / ".mivo");
        std::ofstream(home.path() / ".mivo" / "config.json") << Json{
            {"client_api_key", "mivo-live-key"},
            {"api_url", service.base_url()},
            {"username", "alice"},
            {"token", "tok"},
            {"token_type", "Bearer"},
            {"expires_at", "2030-01-01T00:00:00"},
            {"user_id", "u-1"},
            {"is_revoked", false}}.dump();
        service.reply_json(
            "GET", "/clients/user", 200,
            envelope({{"id", "u-1"},
                      {"integrations",
                       {{{"connector", "github"}, {"user_identifier", "octo"}, {"selected", true}}}}}));
    }

    mivo_test::TempHome home;
    mivo_test::FakeService service;
};

TEST(CommandModules, DiscoveryFindsTheThreeCommandClassesInOrder) {
    const CommandMapping mapping = discover_commands();
    ASSERT_EQ(mapping.size(), 3u);
    EXPECT_EQ(mapping[0].first, "auth");
    EXPECT_EQ(mapping[0].second.name, "AuthCommands");
    EXPECT_EQ(mapping[1].first, "integrations");
    EXPECT_EQ(mapping[1].second.name, "IntegrationsCommands");
    EXPECT_EQ(mapping[2].first, "users");
    EXPECT_EQ(mapping[2].second.name, "UsersCommands");
}

TEST_F(IntegrationsInProcess, ListCountsPerConnector) {
    service.reply_json("GET", "/connectors", 200, {{"github", Json::object()}, {"slack", Json::object()}});
    const mivo_test::MainResult result = run({"integrations"});
    EXPECT_EQ(result.code, EXIT_SUCCESS) << result.err;
    EXPECT_TRUE(
        result.out.ends_with("Connector | Integrations Count\n"
                             "------------------------------\n"
                             "github    | 1                 \n"
                             "slack     | 0                 \n"))
        << result.out;
}

TEST_F(IntegrationsInProcess, SelectOfASelectedEntrySendsNothing) {
    const mivo_test::MainResult result = run({"integrations", "select", "github", "octo"});
    EXPECT_EQ(result.code, EXIT_SUCCESS);
    EXPECT_EQ(result.out, "\x1b[94m\u2139 Integration github - octo is already selected\x1b[0m\n");
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(IntegrationsInProcess, ShowTitleCasesTheAuthStringKeys) {
    service.reply_json("GET", "/connectors/github/integrations/octo", 200,
                       envelope({{"connector", "github"},
                                 {"user_identifier", "octo"},
                                 {"auth_string", R"({"access_token": "t", "expires_in": 3600})"},
                                 {"auth_scopes", {"repo"}}}));
    const mivo_test::MainResult result = run({"integrations", "show", "github", "octo"});
    EXPECT_EQ(result.code, EXIT_SUCCESS) << result.err;
    EXPECT_TRUE(
        result.out.ends_with("Access_Token    | t     \n"
                             "Expires_In      | 3600  \n"))
        << result.out;
}

TEST(IntegrationsCommandsTest, WithoutSessionEveryFlowStopsAtTheSessionCheck) {
    const mivo_test::TempHome home;
    CLIConfig config;
    IntegrationsCommands commands(config);
    mivo_test::CaptureOutput capture;
    EXPECT_EQ(commands.list_integrations(), EXIT_AUTH_ERROR);
    EXPECT_EQ(commands.add_integration("github"), EXIT_AUTH_ERROR);
    EXPECT_EQ(commands.remove_integration("github", "a"), EXIT_AUTH_ERROR);
    EXPECT_EQ(commands.show_integration("github"), EXIT_AUTH_ERROR);
    EXPECT_EQ(commands.select_integration("github", "a"), EXIT_AUTH_ERROR);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += "\x1b[91m\u2717 Not authenticated.\x1b[0m\n\x1b[91m\u2717 Not authenticated\x1b[0m\n";
    }
    EXPECT_EQ(capture.err(), expected);
}

}  // namespace
}  // namespace mivo_cli::commands
