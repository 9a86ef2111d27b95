/*
 * Tests UsersAPIClient against FakeService, which answers each method and path with JSON set by
 * reply_json and records every request it receives. create_user posts the new identifier with the
 * client key, and get_user_info sends a bearer token and the key. A validation error or an API
 * error is raised again with a lead-in naming the operation, and the first error is kept as the
 * cause.
 */
#include "mivo_cli/api/users.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_service/fake_service.hpp"
#include "support/raised.hpp"

namespace mivo_cli::api {
namespace {

using mivo_test::caused_by;
using mivo_test::FakeService;
using mivo_test::raised_by;
using mivo_test::record_failure;
using testing::ElementsAre;
using testing::Pair;

TEST(UsersAPIClient, CreateUserSendsTheNameAsIdentifierWithTheClientKey) {
    FakeService service;
    service.reply_json(
        "POST", "/clients/register-user", 201,
        {{"success", true},
         {"data", {{"id", "u-7"}, {"identifier", "newbie"}, {"secret", "full-secret"}, {"x", 1}}}});
    const CreatedMivoUser user = UsersAPIClient(service.base_url()).create_user("mivo-live-key", "newbie");
    EXPECT_EQ(user.id, "u-7");
    EXPECT_EQ(user.identifier, "newbie");
    EXPECT_EQ(user.secret, "full-secret");
    const auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/clients/register-user");
    // Headers are checked in the order they were sent: the client key first, then the JSON content
    // type. The body is compact JSON holding only the identifier.
    EXPECT_THAT(request.own_headers(),
                ElementsAre(Pair("x-api-key", "mivo-live-key"), Pair("Content-Type", "application/json")));
    EXPECT_EQ(request.body, R"({"identifier":"newbie"})");
}

TEST(UsersAPIClient, CreateUserFailuresCarryTheLeadIn) {
    FakeService service;
    // A success reply with no "data" is validated as an empty object, so the text is the lead-in
    // followed by CreatedMivoUser's record failure for {}.
    service.reply_json("POST", "/clients/register-user", 200, {{"success", true}});
    UsersAPIClient client(service.base_url());
    auto raised = raised_by([&] { client.create_user("k", "newbie"); });
    EXPECT_EQ(raised.text, "Failed to create user: " + record_failure<CreatedMivoUser>(Json::object()));
    EXPECT_TRUE(caused_by<ValidationError>(raised));

    // Setting a new reply for the same route replaces the earlier one. A 409 with error.message
    // becomes "API error: <message>" and keeps a CLIError as its cause.
    service.reply_json("POST", "/clients/register-user", 409, {{"error", {{"message", "User exists"}}}});
    raised = raised_by([&] { client.create_user("k", "newbie"); });
    EXPECT_EQ(raised.text, "Failed to create user: API error: User exists");
    EXPECT_TRUE(caused_by<CLIError>(raised));
}

TEST(UsersAPIClient, GetUserInfoSendsAuthorizationThenClientKey) {
    FakeService service;
    service.reply_json("GET", "/clients/user", 200, {{"data", {{"id", "u-1"}}}});
    UsersAPIClient client(service.base_url());
    // The argument pairs the client key with the token; an empty token still sends "Bearer " with
    // nothing after it.
    client.get_user_info({"mivo-live-key", "tok"});
    client.get_user_info({"mivo-live-key", ""});
    const auto requests = service.requests();
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/clients/user");
    EXPECT_EQ(requests[0].body, "");
    // A GET carries an empty body, and Authorization is sent before x-api-key.
    EXPECT_THAT(requests[0].own_headers(),
                ElementsAre(Pair("Authorization", "Bearer tok"), Pair("x-api-key", "mivo-live-key")));
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer ");
}

TEST(UsersAPIClient, GetUserInfoReadsTheUserAndIgnoresOtherMembers) {
    FakeService service;
    service.reply_json("GET", "/clients/user", 200,
                       {{"data", {{"id", "u-1"}, {"identifier", "me"}, {"unknown", {1, 2}}}}});
    const MivoUser user = UsersAPIClient(service.base_url()).get_user_info({"k", "t"});
    EXPECT_EQ(user.id, "u-1");
    EXPECT_EQ(user.identifier, "me");
    EXPECT_TRUE(user.integrations.empty());

    // Entries come back equal to what the reply held, including members the client does not know.
    const Json entries = {{{"connector", "github"}, {"n", 1}}, {{"nested", {{"a", nullptr}}}}};
    service.reply_json("GET", "/clients/user", 200, {{"data", {{"id", "u-1"}, {"integrations", entries}}}});
    const MivoUser with_entries = UsersAPIClient(service.base_url()).get_user_info({"k", "t"});
    EXPECT_EQ(Json(std::vector<Json>(with_entries.integrations.begin(), with_entries.integrations.end())),
              entries);
}

TEST(UsersAPIClient, GetUserInfoFailuresCarryTheLeadIn) {
    FakeService service;
    UsersAPIClient client(service.base_url());
    service.reply_json("GET", "/clients/user", 403,
                       {{"success", false}, {"error", {{"message", "Token expired"}}}});
    EXPECT_EQ(raised_by([&] {
                  client.get_user_info({"k", "t"});
              }).text,
              "Failed to get user info: API error: Token expired");
    // The expected text is built from reply.value("data", {}). A missing data member is thus
    // checked as an empty object, while null and a string are checked as themselves and fail as
    // non-objects.
    for (const Json& reply : {Json{{"success", true}}, Json{{"data", nullptr}}, Json{{"data", "text"}}}) {
        SCOPED_TRACE(reply.dump());
        service.reply_json("GET", "/clients/user", 200, reply);
        EXPECT_EQ(
            raised_by([&] {
                client.get_user_info({"k", "t"});
            }).text,
            "Failed to get user info: " + record_failure<MivoUser>(reply.value("data", Json::object())));
    }
}

}  // namespace
}  // namespace mivo_cli::api
