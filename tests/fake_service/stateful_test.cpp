/*
 * Drives a live StatefulService over HTTP with an httplib client, checking status codes, the reply
 * envelope and how state changes across calls. The fixture starts the service on a free port. Its
 * helpers log in, run the authorisation flow the way a browser would, and read the signed-in user;
 * each test chains these with raw requests. Error replies are checked through expect_error for the
 * shape {"success": false, "error": {"message": ...}}.
 */
#include "fake_service/stateful.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_test {
namespace {

using mivo_cli::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Reply {
    int status = 0;
    std::string text;
    Json body;  // null when the reply is not JSON
};

class StatefulServiceTest : public ::testing::Test {
  protected:
    // URL encoding is turned off so that paths such as sl%61ck reach the service exactly as
    // written, which lets the tests exercise its percent-decoding.
    StatefulServiceTest() { client_.set_url_encode(false); }

    // Any method other than GET and DELETE is sent as a POST, with an empty body when none is
    // given. A transport failure records a test failure and returns a Reply with status 0.
    Reply send(const std::string& method, const std::string& path, const httplib::Headers& headers = {},
               const std::optional<Json>& body = std::nullopt) {
        const httplib::Result result =
            method == "GET"      ? client_.Get(path, headers)
            : method == "DELETE" ? client_.Delete(path, headers)
                                 : client_.Post(path, headers, body ? body->dump() : "", "application/json");
        if (!result) {
            ADD_FAILURE() << method << " " << path << " failed: " << httplib::to_string(result.error());
            return {};
        }
        // Parsing is asked not to throw, so an HTML page such as the authorisation result still
        // yields a Reply, with the page kept in text.
        return {result->status, result->body, Json::parse(result->body, nullptr, false, true)};
    }

    httplib::Headers key_header(const std::string& key) { return {{"x-api-key", key}}; }
    httplib::Headers user_headers(const std::string& token) {
        return {{"x-api-key", service_.client_key()}, {"Authorization", "Bearer " + token}};
    }

    // Returns an empty token when the login reply lacks one; by then the status check has already
    // failed the test.
    std::string log_in(const std::string& identifier, const std::string& secret) {
        const Reply reply = send("POST", "/clients/oauth-token", key_header(service_.client_key()),
                                 Json{{"identifier", identifier}, {"secret", secret}});
        EXPECT_EQ(reply.status, 200) << reply.text;
        return reply.body["data"].value("token", "");
    }
    std::string log_in() { return log_in(service_.demo_identifier(), service_.demo_secret()); }

    // Starts the OAuth flow for `connector` and opens the authorisation URL, as a browser would.
    Reply authorise(const std::string& token, const std::string& connector) {
        const Reply started = send("POST", "/connectors/" + connector + "/integrations", user_headers(token),
                                   Json{{"callback_url", "http://127.0.0.1/cb"}});
        EXPECT_EQ(started.status, 200) << started.text;
        const std::string url = started.body["data"].value("url", "");
        EXPECT_THAT(url, StartsWith(service_.base_url() + "/authorize?"));
        // Only the path and query are sent, because client_ already targets the service's host. No
        // headers go with the request, just as when a browser opens the link.
        return send("GET", url.substr(service_.base_url().size()));
    }

    Json user_info(const std::string& token) {
        return send("GET", "/clients/user", user_headers(token)).body["data"];
    }

    // Declared before client_ so that the service is already running, and its port known, when
    // client_ is built from it.
    StatefulService service_;
    httplib::Client client_{"127.0.0.1", service_.port()};
};

void expect_error(const Reply& reply, int status) {
    EXPECT_EQ(reply.status, status) << reply.text;
    EXPECT_EQ(reply.body["success"], false) << reply.text;
    EXPECT_TRUE(reply.body["error"]["message"].is_string()) << reply.text;
}

TEST_F(StatefulServiceTest, LoginIssuesATokenForTheRightKeyAndSecretOnly) {
    const Json credentials{{"identifier", service_.demo_identifier()}, {"secret", service_.demo_secret()}};
    // No key gives 401 and a wrong key gives 403. A wrong secret and an unknown identifier both
    // give 401, so the reply does not reveal which part was wrong.
    expect_error(send("POST", "/clients/oauth-token", {}, credentials), 401);
    expect_error(send("POST", "/clients/oauth-token", key_header("mivo-live-wrong"), credentials), 403);
    expect_error(send("POST", "/clients/oauth-token", key_header(service_.client_key()),
                      Json{{"identifier", service_.demo_identifier()}, {"secret", "wrong"}}),
                 401);
    expect_error(send("POST", "/clients/oauth-token", key_header(service_.client_key()),
                      Json{{"identifier", "nobody"}, {"secret", service_.demo_secret()}}),
                 401);

    EXPECT_THAT(service_.client_key(), StartsWith("mivo-live-"));
    const Reply reply = send("POST", "/clients/oauth-token", key_header(service_.client_key()), credentials);
    ASSERT_EQ(reply.status, 200) << reply.text;
    const Json& data = reply.body["data"];
    EXPECT_FALSE(data["token"].get<std::string>().empty());
    EXPECT_EQ(data["token_type"], "Bearer");
    EXPECT_THAT(data["expires_at"].get<std::string>(),
                ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)"));
    EXPECT_EQ(data["is_revoked"], false);
    // The user_id in the login reply must equal the id that the token itself resolves to through
    // /clients/user.
    EXPECT_EQ(data["user_id"], user_info(data["token"])["id"]);
}

TEST_F(StatefulServiceTest, EachCallChecksItsOwnHeaders) {
    const std::string token = log_in();
    // Calls on the signed-in user need the client key and the session token.
    expect_error(send("GET", "/clients/user"), 401);
    expect_error(send("GET", "/clients/user", key_header(service_.client_key())), 401);
    expect_error(send("GET", "/clients/user",
                      {{"x-api-key", "mivo-live-wrong"}, {"Authorization", "Bearer " + token}}),
                 403);
    expect_error(send("GET", "/clients/user", user_headers("not-a-token")), 401);
    expect_error(send("GET", "/connectors/github/integration-exists", {{"Authorization", "Bearer " + token}}),
                 401);
    // The connector list takes the client key as its bearer token.
    expect_error(send("GET", "/connectors", key_header(service_.client_key())), 401);
    // The user's session token in the bearer slot is refused with 403, because only the client key
    // is accepted there.
    expect_error(send("GET", "/connectors", {{"Authorization", "Bearer " + token}}), 403);

    const Json user = user_info(token);
    EXPECT_EQ(user["identifier"], service_.demo_identifier());
    EXPECT_EQ(user["integrations"].size(), 1u);
    const Reply connectors =
        send("GET", "/connectors", {{"Authorization", "Bearer " + service_.client_key()}});
    ASSERT_EQ(connectors.status, 200) << connectors.text;
    std::vector<std::string> names;
    for (const auto& [name, value] : connectors.body.items()) names.push_back(name);
    // Connector names come back in the same order as the list the service was built with.
    EXPECT_THAT(names, ElementsAre("github", "google", "slack"));
}

TEST_F(StatefulServiceTest, CreatedUserGetsItsSecretOnceAndCanLogIn) {
    const auto create = [&](const Json& body) {
        return send("POST", "/clients/register-user", key_header(service_.client_key()), body);
    };
    expect_error(send("POST", "/clients/register-user", key_header("wrong"), Json{{"identifier", "jane"}}),
                 403);
    const Reply created = create(Json{{"identifier", "jane@example.com"}});
    ASSERT_EQ(created.status, 200) << created.text;
    const Json& data = created.body["data"];
    EXPECT_EQ(data["identifier"], "jane@example.com");
    EXPECT_FALSE(data["id"].get<std::string>().empty());
    const std::string secret = data["secret"];
    // The preview shares the secret's first four characters. The full secret appears only in this
    // reply, as the later user_info check shows.
    EXPECT_THAT(secret, StartsWith(data["secret_preview"].get<std::string>().substr(0, 4)));

    expect_error(create(Json{{"identifier", "jane@example.com"}}), 409);
    expect_error(create(Json{{"identifier", ""}}), 400);
    // A body without an identifier is treated like an empty identifier, so it also gives 400.
    expect_error(create(Json{{"name", "x"}}), 400);

    const Json jane = user_info(log_in("jane@example.com", secret));
    EXPECT_EQ(jane["id"], data["id"]);
    EXPECT_FALSE(jane.contains("secret"));
    EXPECT_TRUE(jane["integrations"].empty());
}

TEST_F(StatefulServiceTest, OpeningTheAuthorisationUrlAddsTheIntegration) {
    const std::string token = log_in();
    const std::string exists = "/connectors/slack/integration-exists";
    // The demo user starts with only GitHub, so Slack is absent before authorising.
    EXPECT_EQ(send("GET", exists, user_headers(token)).body["data"]["has_integration"], false);

    const Reply page = authorise(token, "slack");
    EXPECT_EQ(page.status, 200);
    // The authorisation page names the new account, built from the local part of the demo
    // identifier and the connector's domain.
    EXPECT_THAT(page.text, HasSubstr("demo@slack.example"));
    EXPECT_EQ(send("GET", exists, user_headers(token)).body["data"]["has_integration"], true);
    const Json entry = user_info(token)["integrations"].back();
    EXPECT_EQ(entry["connector"], "slack");
    EXPECT_EQ(entry["user_identifier"], "demo@slack.example");
    EXPECT_EQ(entry["selected"], true);  // the first of its connector

    // Path segments are percent-decoded one by one.
    const Reply detail =
        send("GET", "/connectors/sl%61ck/integrations/demo%40slack.example", user_headers(token));
    ASSERT_EQ(detail.status, 200) << detail.text;
    const Json auth = Json::parse(detail.body["data"]["auth_string"].get<std::string>());
    EXPECT_EQ(auth["token_type"], "Bearer");
    EXPECT_THAT(detail.body["data"]["auth_scopes"], ElementsAre("channels:read", "chat:write", "users:read"));

    // %2F is decoded inside its own segment, giving the connector name git/hub rather than an
    // extra path segment, hence 404. The malformed escape %zz gives 400, and starting an
    // authorisation for an unknown connector gives 404.
    expect_error(send("GET", "/connectors/git%2Fhub/integration-exists", user_headers(token)), 404);
    expect_error(send("GET", "/connectors/sl%zzck/integration-exists", user_headers(token)), 400);
    expect_error(
        send("POST", "/connectors/teams/integrations", user_headers(token), Json{{"callback_url", "x"}}),
        404);
}

TEST_F(StatefulServiceTest, AnAuthorisationUrlWorksOnce) {
    const std::string token = log_in();
    const Reply started = send("POST", "/connectors/google/integrations", user_headers(token),
                               Json{{"callback_url", "http://127.0.0.1/cb"}});
    const std::string path =
        started.body["data"]["url"].get<std::string>().substr(service_.base_url().size());
    // The first visit completes the authorisation and the second finds the state already consumed.
    // A URL with no state is also 400.
    EXPECT_EQ(send("GET", path).status, 200);
    EXPECT_EQ(send("GET", path).status, 400);
    EXPECT_EQ(send("GET", "/authorize").status, 400);
    // Two integrations: the demo user's initial GitHub one and the new Google one.
    EXPECT_EQ(user_info(token)["integrations"].size(), 2u);
}

TEST_F(StatefulServiceTest, SelectMovesTheSelectionAndRemoveDeletes) {
    const std::string token = log_in();
    authorise(token, "slack");
    EXPECT_THAT(authorise(token, "slack").text, HasSubstr("demo-2@slack.example"));
    const std::string first = "/connectors/slack/integrations/demo@slack.example";
    const std::string second = "/connectors/slack/integrations/demo-2@slack.example";
    // Only the first Slack integration was selected automatically, so the second starts
    // unselected.
    EXPECT_EQ(send("GET", second, user_headers(token)).body["data"]["selected"], false);

    const Reply selected = send("POST", second, user_headers(token), Json{{"selected", true}});
    EXPECT_EQ(selected.body["data"]["success"], true) << selected.text;
    // Selecting the second account cleared the first account's selection.
    EXPECT_EQ(send("GET", first, user_headers(token)).body["data"]["selected"], false);
    EXPECT_EQ(send("GET", second, user_headers(token)).body["data"]["selected"], true);

    EXPECT_EQ(send("DELETE", first, user_headers(token)).body["data"]["success"], true);
    // Deleting a missing integration answers with a data member holding success false and the
    // message, not an error reply. Reading or selecting it behaves the same way.
    const Reply again = send("DELETE", first, user_headers(token));
    EXPECT_EQ(again.body["data"]["success"], false);
    EXPECT_EQ(again.body["data"]["message"], "Integration not found");
    EXPECT_EQ(send("GET", first, user_headers(token)).body["data"]["success"], false);
    EXPECT_EQ(send("POST", first, user_headers(token), Json{{"selected", true}}).body["data"]["success"],
              false);
    EXPECT_EQ(user_info(token)["integrations"].size(), 2u);  // github and the second slack account
}

}  // namespace
}  // namespace mivo_test
