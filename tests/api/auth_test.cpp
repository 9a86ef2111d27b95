/*
 * Tests the login client against a FakeService that records each request and answers with the
 * reply set for it: what a login sends, how the token record is read from the reply's data member
 * and which defaults fill its gaps, and which texts reach the caller when the reply or the
 * transport fails. Each test builds its own service and client, so no state passes between tests.
 * raised_by gives the text of what a call throws, and caused_by whether a nested cause of the
 * given type is attached to it.
 */
#include "mivo_cli/api/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/raised.hpp"
#include "support/sockets.hpp"

namespace mivo_cli::api {
namespace {

using mivo_test::caused_by;
using mivo_test::FakeService;
using mivo_test::raised_by;
using mivo_test::record_failure;
using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

constexpr auto LOGIN_PATH = "/clients/oauth-token";
// Expected for every reply whose data member is missing, null, an empty object, array or string,
// false or zero; a non-empty data that is no token record gets record_failure's text instead.
const std::string EMPTY_DATA = "Authentication error. Please check your credentials and try again.";

TEST(AuthAPIClient, SendsTheClientKeyAloneAndIdentifierThenSecret) {
    FakeService service;
    service.reply_json("POST", LOGIN_PATH, 200, {{"data", {{"token", "t"}}}});
    // The base URL ends in a slash, yet the recorded path below has no double slash.
    AuthAPIClient(service.base_url() + "/").authenticate_user("mivo-live-key", "me@example.com", "s3cret");
    const auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/clients/oauth-token");
    // ElementsAre checks order as well as membership: the key travels only in x-api-key,
    // Content-Type follows it, and the body carries identifier before secret with nothing else.
    EXPECT_THAT(request.own_headers(),
                ElementsAre(Pair("x-api-key", "mivo-live-key"), Pair("Content-Type", "application/json")));
    EXPECT_EQ(request.body, R"({"identifier":"me@example.com","secret":"s3cret"})");
}

TEST(AuthAPIClient, ReadsTheTokenFromTheDataMember) {
    FakeService service;
    service.reply_json("POST", LOGIN_PATH, 200,
                       {{"success", true},
                        {"data",
                         {{"token", "jwt"},
                          {"token_type", "JWT"},
                          {"expires_at", "2030-01-02T03:04:05Z"},
                          {"is_revoked", true},
                          {"user_id", "u-1"},
                          {"other", 1}}}});
    // The top-level success flag and the unknown member "other" change nothing; only the named
    // fields of data are read.
    const MivoToken token = AuthAPIClient(service.base_url()).authenticate_user("k", "me", "s");
    EXPECT_EQ(token.token, "jwt");
    EXPECT_EQ(token.token_type, "JWT");
    // A time given with Z is written back by to_iso with an explicit +00:00 offset.
    EXPECT_EQ(token.expires_at.to_iso(), "2030-01-02T03:04:05+00:00");
    EXPECT_TRUE(token.is_revoked);
    EXPECT_EQ(token.user_id, "u-1");

    // The same service now answers the next login with a token alone, so every other field shows
    // its default.
    service.reply_json("POST", LOGIN_PATH, 200, {{"data", {{"token", "only"}}}});
    const MivoToken defaults = AuthAPIClient(service.base_url()).authenticate_user("k", "me", "s");
    EXPECT_EQ(defaults.token_type, "Bearer");
    EXPECT_FALSE(defaults.is_revoked);
    EXPECT_EQ(defaults.user_id, "");
    // With no expiry in the reply, no UTC offset is known either.
    EXPECT_FALSE(defaults.expires_at.utc_offset_minutes.has_value());
}

TEST(AuthAPIClient, PassesFailureTextsOnWithoutALeadIn) {
    struct Case {
        std::string body;
        std::string error;
    };
    // Every body comes with status 200, so each failure here comes from reading the record, not
    // from the status.
    const std::vector<Case> cases = {
        {R"({"success":true})", EMPTY_DATA},
        {R"({"data":null})", EMPTY_DATA},
        {R"({"data":{}})", EMPTY_DATA},
        {R"({"data":[]})", EMPTY_DATA},
        {R"({"data":false})", EMPTY_DATA},
        {R"({"data":0})", EMPTY_DATA},
        {R"({"data":""})", EMPTY_DATA},
        {R"({"data":{"token_type":"Bearer"}})", record_failure<MivoToken>({{"token_type", "Bearer"}})},
        {R"({"data":"text"})", record_failure<MivoToken>("text")},
        {R"({"data":[1]})", record_failure<MivoToken>({1})},
        {R"({"data":{"token":"t","user_id":null}})",
         record_failure<MivoToken>({{"token", "t"}, {"user_id", nullptr}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeService service;
        service.reply("POST", LOGIN_PATH, {.status = 200, .body = c.body});
        const auto raised =
            raised_by([&] { AuthAPIClient(service.base_url()).authenticate_user("k", "me", "s"); });
        // The text is passed on as it stands, with no lead-in such as "API error: " in front of
        // it.
        EXPECT_EQ(raised.text, c.error);
        // The reading failure stays attached as a nested cause.
        EXPECT_TRUE(caused_by<std::exception>(raised));
    }
}

// An error reply and an unreachable port both reach the caller worded as the shared request path
// words them; the login client adds nothing.
TEST(AuthAPIClient, PassesRequestPathErrorsOnUnchanged) {
    FakeService service;
    service.reply_json("POST", LOGIN_PATH, 401,
                       {{"success", false}, {"error", {{"message", "Invalid credentials"}}}});
    auto raised = raised_by([&] { AuthAPIClient(service.base_url()).authenticate_user("k", "me", "s"); });
    EXPECT_EQ(raised.text, "API error: Invalid credentials");
    EXPECT_TRUE(caused_by<CLIError>(raised));

    // RefusedPort supplies a base URL on which connecting fails; only the start of the text is
    // fixed, and the rest comes from the transport.
    const mivo_test::RefusedPort refused;
    const std::string unreachable = refused.base_url();
    raised = raised_by([&] { AuthAPIClient(unreachable + "/").authenticate_user("k", "me", "s"); });
    EXPECT_THAT(raised.text, StartsWith("Failed to connect to " + unreachable + ": "));
}

}  // namespace
}  // namespace mivo_cli::api
