/*
 * Checks FakeService through the CLI's own HTTP Session: that scripted replies are used in turn
 * with the last one kept, that an unscripted method falls back to the 404 envelope, and that a
 * request is recorded with its raw path, its header order and case, and its connection number.
 */
#include "fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mivo_cli/api/http.hpp"

namespace mivo_test {
namespace {

using mivo_cli::api::http::Session;

TEST(FakeService, UsesScriptedRepliesInTurnAndKeepsTheLast) {
    FakeService service;
    service.reply("GET", "/x", {.status = 500, .body = "first"});
    service.reply_json("GET", "/x", 200, {{"second", true}});
    Session session;
    const auto get = [&] { return session.send({"GET", service.base_url() + "/x", {}, std::nullopt}); };
    // The first request gets the 500 reply; its status is not checked, only its body.
    EXPECT_EQ(get().body, "first");
    EXPECT_EQ(get().body, R"({"second":true})");
    // The queue holds one reply now, so the last one keeps answering.
    EXPECT_EQ(get().status, 200);
    service.reply("GET", "/x", {.status = 201, .body = "third"});
    // Adding a reply after the old last one has been sent moves the queue on to the new one.
    EXPECT_EQ(get().body, "third");
    EXPECT_EQ(get().body, "third");
    // Same path, other method: not scripted.
    const auto other = session.send({"DELETE", service.base_url() + "/x", {}, std::nullopt});
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(other.body, R"({"success":false,"error":{"message":"No scripted reply for DELETE /x"}})");
}

TEST(FakeService, RecordsRequestsAsSent) {
    // The responder echoes the path, so the unscripted POST is answered without a 404.
    FakeService service([](const RecordedRequest& request) { return Reply{.body = request.path}; });
    Session session;
    session.send(
        {"POST", service.base_url() + "/a%2Fb/%C3%BC?x=%20", {{"Z-Last", "1"}, {"a-first", "2"}}, "{}"});
    const auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    // Escapes such as %2F and %20 stay as sent, query included.
    EXPECT_EQ(request.path, "/a%2Fb/%C3%BC?x=%20");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("z-last"), "1");
    // Only headers that came over the wire are recorded.
    EXPECT_FALSE(request.header("REMOTE_ADDR").has_value());
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.first);
    const auto z = std::find(names.begin(), names.end(), "Z-Last");
    // Z-Last comes directly before a-first, in the order sent rather than sorted by name.
    EXPECT_EQ(std::next(z), std::find(names.begin(), names.end(), "a-first"));
    // The service's first accepted connection is numbered 1.
    EXPECT_EQ(request.connection, 1);
}

}  // namespace
}  // namespace mivo_test
