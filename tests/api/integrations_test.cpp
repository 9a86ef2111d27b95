#include "mivo_cli/api/integrations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/terminal.hpp"
#include "support/raised.hpp"
#include "support/sockets.hpp"

namespace mivo_cli::api {
namespace {

using mivo_test::caused_by;
using mivo_test::FakeService;
using mivo_test::HeaderList;
using mivo_test::raised_by;
using mivo_test::RecordedRequest;
using mivo_test::Reply;
using testing::ElementsAre;
using testing::StartsWith;

const HeaderList USER_HEADERS = {{"x-api-key", "mivo-live-key"}, {"Authorization", "Bearer tok"}};

HeaderList with_json_type(HeaderList headers) {
    headers.emplace_back("Content-Type", "application/json");
    return headers;
}

Reply empty_object(const RecordedRequest&) { return Reply{.body = "{}"}; }

TEST(IntegrationsAPIClient, SendsEachOperationsRequest) {
    FakeService service(empty_object);
    IntegrationsAPIClient client(service.base_url() + "//");
    const std::string base = service.base_url();
    struct Case {
        std::function<void()> call;
        std::string method;
        std::string path;
        HeaderList headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {[&] { client.get_connectors("mivo-live-key"); },
         "GET",
         "/connectors",
         {{"Authorization", "Bearer mivo-live-key"}},
         ""},
        {[&] {
             client.check_integration_status({"mivo-live-key", "tok"}, "github");
         },
         "GET", "/connectors/github/integration-exists", USER_HEADERS, ""},
        {[&] { raised_by([&] {
                   client.initiate_integration({"mivo-live-key", "tok"}, "github");
               }); }, "POST",
         "/connectors/github/integrations", with_json_type(USER_HEADERS),
         R"({"callback_url":")" + base + R"(/connectors/github/success-authorize-callback"})"},
        {[&] {
             client.remove_integration({"mivo-live-key", "tok"}, "github", "john@example.com");
         },
         "DELETE", "/connectors/github/integrations/john@example.com", USER_HEADERS, ""},
        {[&] {
             raised_by([&] {
                 client.get_integration_details_by_identifier({"mivo-live-key", "tok"}, "github",
                                                              "john@example.com");
             });
         },
         "GET", "/connectors/github/integrations/john@example.com", USER_HEADERS, ""},
        {[&] {
             client.set_selected_integration({"mivo-live-key", "tok"}, "github", "john@example.com");
         },
         "POST", "/connectors/github/integrations/john@example.com", with_json_type(USER_HEADERS),
         R"({"selected":true})"},
        // Names cannot change which endpoint is asked, nor where the callback points.
        {[&] {
             client.remove_integration({"mivo-live-key", "tok"}, "a/b c", "x/../y?z#");
         },
         "DELETE", "/connectors/a%2Fb%20c/integrations/x%2F..%2Fy%3Fz%23", USER_HEADERS, ""},
        {[&] { raised_by([&] {
                   client.initiate_integration({"mivo-live-key", "tok"}, "../é");
               }); }, "POST",
         "/connectors/..%2F%C3%A9/integrations", with_json_type(USER_HEADERS),
         R"({"callback_url":")" + base + R"(/connectors/..%2F%C3%A9/success-authorize-callback"})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        cases[i].call();
        const RecordedRequest request = service.requests().at(i);
        EXPECT_EQ(request.method, cases[i].method);
        EXPECT_EQ(request.path, cases[i].path);
        EXPECT_EQ(request.own_headers(), cases[i].headers);
        EXPECT_EQ(request.body, cases[i].body);
    }
}

TEST(IntegrationsAPIClient, ConnectorsAreTheTopLevelNamesInReplyOrder) {
    FakeService service;
    IntegrationsAPIClient client(service.base_url());
    service.reply_json("GET", "/connectors", 200, Json::object());
    EXPECT_TRUE(client.get_connectors("k").empty());
    service.reply("GET", "/connectors", {.body = R"({"google":{},"github":{"a":1}})"});
    EXPECT_THAT(client.get_connectors("k"), ElementsAre("google", "github"));
    service.reply_json("GET", "/connectors", 200, {{"success", true}, {"data", {{"github", {}}}}});
    EXPECT_THAT(client.get_connectors("k"), ElementsAre("success", "data"));
    service.reply_json("GET", "/connectors", 500, Json::object());
    EXPECT_EQ(raised_by([&] { client.get_connectors("k"); }).text,
              "Failed to get connectors: API error: 500");
}

TEST(IntegrationsAPIClient, IntegrationStatusIsTheTruthOfHasIntegration) {
    FakeService service;
    IntegrationsAPIClient client(service.base_url());
    const std::string path = "/connectors/github/integration-exists";
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"success":true})", false},
        {R"({"data":{}})", false},
        {R"({"data":{"has_integration":null}})", false},
        {R"({"data":{"has_integration":false}})", false},
        {R"({"data":{"has_integration":0}})", false},
        {R"({"data":{"has_integration":true}})", true},
        {R"({"data":{"has_integration":1}})", true},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        service.reply("GET", path, {.body = body});
        EXPECT_EQ(client.check_integration_status({"k", "t"}, "github"), expected);
    }
    for (const std::string body : {R"({"data":null})", R"({"data":[true]})"}) {
        SCOPED_TRACE(body);
        service.reply("GET", path, {.body = body});
        const auto raised = raised_by([&] { client.check_integration_status({"k", "t"}, "github"); });
        EXPECT_THAT(raised.text, StartsWith("Failed to check integration status: "));
        EXPECT_GT(raised.text.size(), std::string("Failed to check integration status: ").size());
    }
}

TEST(IntegrationsAPIClient, InitiateReturnsTheUrlOrFails) {
    FakeService service;
    IntegrationsAPIClient client(service.base_url());
    const std::string path = "/connectors/github/integrations";
    service.reply_json("POST", path, 200, {{"data", {{"url", "https://auth.example/authorize?x=1"}}}});
    EXPECT_EQ(client.initiate_integration({"k", "t"}, "github"), "https://auth.example/authorize?x=1");
    for (const std::string body :
         {R"({})", R"({"data":{}})", R"({"data":{"url":null}})", R"({"data":{"url":""}})"}) {
        SCOPED_TRACE(body);
        service.reply("POST", path, {.body = body});
        const auto raised = raised_by([&] { client.initiate_integration({"k", "t"}, "github"); });
        EXPECT_EQ(raised.text, "Failed to initiate integration: Failed to initiate integration.");
        EXPECT_TRUE(caused_by<CLIError>(raised));
    }
    // Any value that counts as true is the URL, as sent.
    service.reply("POST", path, {.body = R"({"data":{"url":[42]}})"});
    EXPECT_EQ(client.initiate_integration({"k", "t"}, "github"), Json::array({42}));
}

TEST(IntegrationsAPIClient, RemoveAndSelectReturnTheDataMemberAsSent) {
    FakeService service;
    IntegrationsAPIClient client(service.base_url());
    const std::string path = "/connectors/github/integrations/me@example.com";
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"({"success":true})", Json::object()},
        {R"({"data":null})", nullptr},
        {R"({"data":{"success":true,"n":1}})", {{"success", true}, {"n", 1}}},
        {R"({"data":[1]})", {1}},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        service.reply("DELETE", path, {.body = body});
        service.reply("POST", path, {.body = body});
        EXPECT_EQ(client.remove_integration({"k", "t"}, "github", "me@example.com"), expected);
        EXPECT_EQ(client.set_selected_integration({"k", "t"}, "github", "me@example.com"), expected);
    }
    service.reply_json("POST", path, 404, {{"error", {{"message", "No such integration"}}}});
    EXPECT_EQ(raised_by([&] {
                  client.set_selected_integration({"k", "t"}, "github", "me@example.com");
              }).text,
              "Failed to update integration selection: API error: No such integration");
}

TEST(IntegrationsAPIClient, RemoveWrapsTheConnectFailure) {
    const mivo_test::RefusedPort refused;
    const std::string unreachable = refused.base_url();
    const auto raised = raised_by([&] {
        IntegrationsAPIClient(unreachable).remove_integration({"k", "t"}, "github", "me");
    });
    EXPECT_THAT(raised.text,
                StartsWith("Failed to remove integration: Failed to connect to " + unreachable + ": "));
    EXPECT_TRUE(caused_by<CLIError>(raised));
}

TEST(IntegrationsAPIClient, DetailsAreBuiltFromDataUnlessItSaysFailure) {
    FakeService service;
    IntegrationsAPIClient client(service.base_url());
    const std::string path = "/connectors/github/integrations/me@example.com";
    const auto details = [&] {
        return client.get_integration_details_by_identifier({"k", "t"}, "github", "me@example.com");
    };
    const std::string lead_in = "Failed to get integration for me@example.com in github: ";

    const Json record = {{"connector", "github"},
                         {"user_identifier", "me@example.com"},
                         {"auth_string", R"({"access_token":"x"})"},
                         {"auth_scopes", {"repo", "user"}}};
    for (const Json& success : {Json(true), Json(nullptr), Json(0)}) {
        Json data = record;
        data["success"] = success;
        data["error"] = "ignored";
        service.reply_json("GET", path, 200, {{"data", data}});
        const IntegrationDetail detail = details();
        EXPECT_EQ(detail.connector, "github");
        EXPECT_EQ(detail.auth_scopes, (std::vector<std::string>{"repo", "user"}));
        EXPECT_FALSE(detail.selected);
    }

    service.reply_json("GET", path, 200, {{"data", {{"success", false}}}});
    EXPECT_EQ(raised_by(details).text, lead_in + "Unknown error");
    service.reply_json("GET", path, 200,
                       {{"data", {{"success", false}, {"error", "Integration not found"}}}});
    EXPECT_EQ(raised_by(details).text, lead_in + "Integration not found");

    Json incomplete = record;
    incomplete.erase("auth_scopes");
    service.reply_json("GET", path, 200, {{"data", incomplete}});
    auto raised = raised_by(details);
    try {
        IntegrationDetail::from_json(incomplete);
    } catch (const ValidationError& e) {
        EXPECT_EQ(raised.text, lead_in + e.what());
    }
    EXPECT_TRUE(caused_by<ValidationError>(raised));

    service.reply_json("GET", path, 200, {{"data", nullptr}});
    EXPECT_THAT(raised_by(details).text, StartsWith(lead_in));
}

TEST(IntegrationsAPIClient, AnInterruptPassesWithoutALeadIn) {
    terminal::install_interrupt_handler();
    FakeService service;
    service.reply("GET", "/connectors", {.body = "{}", .delay = std::chrono::seconds(10)});
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGINT);
    });
    EXPECT_THROW(IntegrationsAPIClient(service.base_url()).get_connectors("k"), Interrupted);
    interrupter.join();
    terminal::clear_interrupt();
}

}  // namespace
}  // namespace mivo_cli::api
