/*
 * Tests the request path shared by the API clients through Client, a subclass that makes
 * _make_request and base_url public, against a FakeService that records what it receives. The
 * tests cover base URL trimming, method names, which requests carry a body, query encoding, how
 * status and the success member choose between a result and an error, the texts and nested causes
 * of unreadable bodies and transport failures, and how quickly a SIGINT ends a wait.
 * encode_path_segment and member_of are tested at the end. The interrupt test installs the
 * process's SIGINT handler and clears the interrupt flag after each try.
 */
#include "mivo_cli/api/base.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"
#include "support/raised.hpp"
#include "support/sockets.hpp"

namespace mivo_cli::api {
namespace {

using mivo_test::caused_by;
using mivo_test::FakeService;
using mivo_test::Raised;
using mivo_test::raised_by;
using mivo_test::Reply;
using testing::HasSubstr;
using testing::StartsWith;

// Answers every request with an empty object.
Reply empty_object(const mivo_test::RecordedRequest&) { return Reply{.body = "{}"}; }

// Opens the protected request path to the tests.
class Client : public BaseAPIClient {
  public:
    using BaseAPIClient::_make_request;
    using BaseAPIClient::base_url;
    using BaseAPIClient::BaseAPIClient;
};

// Trailing slashes of any count are cut when the client is built, so joining a path that starts
// with "/" never gives "//".
TEST(BaseAPIClient, DropsEveryTrailingSlashOfTheBaseUrl) {
    FakeService service(empty_object);
    for (const std::string suffix : {"", "/", "///"}) {
        Client client(service.base_url() + suffix);
        EXPECT_EQ(client.base_url, service.base_url());
        client._make_request("GET", "/clients/user");
        EXPECT_EQ(service.requests().back().path, "/clients/user");
    }
}

TEST(BaseAPIClient, TakesMethodNamesInAnyCase) {
    FakeService service(empty_object);
    Client client(service.base_url());
    // Lower- and mixed-case names are sent upper-cased.
    for (const std::string method : {"get", "Get", "post", "delete", "Put"})
        client._make_request(method, "/x");
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) sent.push_back(request.method);
    EXPECT_EQ(sent, (std::vector<std::string>{"GET", "GET", "POST", "DELETE", "PUT"}));
}

TEST(BaseAPIClient, RefusesOtherMethodsAsPassedAndSendsNothing) {
    FakeService service;
    Client client(service.base_url());
    // PATCH and HEAD are refused in either case, and so is an empty name; each message echoes the
    // name exactly as passed.
    for (const std::string method : {"PATCH", "patch", "HEAD", ""}) {
        const Raised error = raised_by([&] { client._make_request(method, "/x"); });
        EXPECT_EQ(error.text, "Unsupported HTTP method: " + method);
    }
    // A refused method never reaches the service.
    EXPECT_TRUE(service.requests().empty());
}

// Only POST and PUT carry data; GET and DELETE drop the data they are given.
TEST(BaseAPIClient, SendsTheBodyWithPostAndPutOnly) {
    FakeService service(empty_object);
    Client client(service.base_url());
    const Json data = {{"identifier", "me"}, {"secret", "s"}};
    client._make_request("POST", "/p", {}, data);
    client._make_request("PUT", "/p", {}, data);
    client._make_request("POST", "/p");
    client._make_request("GET", "/g", {}, data);
    client._make_request("DELETE", "/d", {}, data);
    const auto requests = service.requests();
    EXPECT_EQ(requests[0].body, R"({"identifier":"me","secret":"s"})");
    EXPECT_EQ(requests[1].body, R"({"identifier":"me","secret":"s"})");
    // Requests two to four (the POST without data, the GET and the DELETE) have an empty body and
    // no Content-Type header at all.
    for (std::size_t i = 2; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].body, "");
        EXPECT_FALSE(requests[i].header("Content-Type").has_value());
    }
}

TEST(BaseAPIClient, AppendsQueryParametersEncoded) {
    FakeService service(empty_object);
    Client client(service.base_url());
    client._make_request("GET", "/q", {}, std::nullopt, {{"a b", "x&y"}, {"c", "é"}});
    // Names and values are both percent-encoded: a space becomes %20 rather than "+", "&" becomes
    // %26, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(service.requests().at(0).path, "/q?a%20b=x%26y&c=%C3%A9");
}

struct ReplyCase {
    int status;
    std::string body;
    // An empty error marks a case in which the reply body is returned.
    std::string error;  // empty: a success that returns the body
};

TEST(BaseAPIClient, DecidesBetweenSuccessAndErrorReply) {
    // Statuses 200, 201 and 302 succeed unless success is exactly JSON false; 0, null and the
    // string "false" do not count as false. 400 and above fail even with success true. The text is
    // error.message when present, even an empty one, otherwise the status number.
    const std::vector<ReplyCase> cases = {
        {200, R"({"data":{"a":1},"extra":true})", ""},
        {201, R"({"success":true})", ""},
        {200, R"({"success":0})", ""},
        {200, R"({"success":null})", ""},
        {200, R"({"success":"false"})", ""},
        {302, R"({})", ""},  // a redirect without Location is a reply like any other
        {200, R"({"success":false})", "API error: 200"},
        {200, R"({"success":false,"error":{"message":"Denied"}})", "API error: Denied"},
        {400, R"({"success":true})", "API error: 400"},
        {404, R"({})", "API error: 404"},
        {401, R"({"error":{}})", "API error: 401"},
        {500, R"({"success":false,"error":{"message":"Boom","code":7}})", "API error: Boom"},
        {422, R"({"error":{"message":""}})", "API error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        FakeService service;
        service.reply("GET", "/r", {.status = c.status, .body = c.body});
        Client client(service.base_url());
        if (c.error.empty()) {
            EXPECT_EQ(client._make_request("GET", "/r"), Json::parse(c.body));
        } else {
            const Raised error = raised_by([&] { client._make_request("GET", "/r"); });
            EXPECT_EQ(error.text, c.error);
            // Failures decided by the reply itself carry no nested cause.
            EXPECT_FALSE(caused_by<std::exception>(error));
        }
    }
}

TEST(BaseAPIClient, ReportsUnreadableBodies) {
    // Six hundred levels of nested arrays inside data; this body is expected to fail with the
    // generic lead-in, not the invalid-JSON one.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // An empty body counts as unreadable whatever the status, so a bare 404 is not reported as an
    // API error; a valid reply that is not an object gets a fixed text naming its JSON type.
    const std::vector<ReplyCase> cases = {
        {200, "not json", "Invalid JSON response from server: "},
        {500, "<html>oops</html>", "Invalid JSON response from server: "},
        {204, "", "Invalid JSON response from server: "},
        {404, "", "Invalid JSON response from server: "},
        {200, "[1,2]", "Invalid JSON response from server: the reply is a JSON array, not an object"},
        {200, R"("text")", "Invalid JSON response from server: the reply is a JSON string, not an object"},
        {400, "null", "Invalid JSON response from server: the reply is a JSON null, not an object"},
        {200, R"({"data":)" + deep + "}", "An unexpected error occurred: "},
        {400, R"({"error":"text"})", "An unexpected error occurred: "},
        {400, R"({"error":null})", "An unexpected error occurred: "},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, since the deep body is over a thousand
        // characters long.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        FakeService service;
        service.reply("GET", "/r", {.status = c.status, .body = c.body});
        Client client(service.base_url());
        const Raised error = raised_by([&] { client._make_request("GET", "/r"); });
        EXPECT_THAT(error.text, StartsWith(c.error));
        // A parse failure must add the parser's own words after the lead-in and keep
        // JsonParseError as its cause.
        if (c.error == "Invalid JSON response from server: ") {
            EXPECT_GT(error.text.size(), c.error.size());
            EXPECT_TRUE(caused_by<JsonParseError>(error));
        }
        // The generic lead-in keeps whatever was thrown as its cause, as does an error member that
        // is a string or null.
        if (c.error == "An unexpected error occurred: ") {
            EXPECT_TRUE(caused_by<std::exception>(error));
        }
    }
}

TEST(BaseAPIClient, ReportsTransportFailuresWithTheirLeadIns) {
    const mivo_test::RefusedPort refused;
    const std::string unreachable = refused.base_url();
    // The URL is passed with two trailing slashes but named in the message without them.
    Raised error = raised_by([&] { Client(unreachable + "//")._make_request("GET", "/x"); });
    EXPECT_THAT(error.text, StartsWith("Failed to connect to " + unreachable + ": "));
    EXPECT_GT(error.text.size(), ("Failed to connect to " + unreachable + ": ").size());
    // Each transport failure keeps the transport's own exception as its nested cause under a
    // lead-in of its own.
    EXPECT_TRUE(caused_by<http::ConnectError>(error));

    mivo_test::SilentServer silent;
    const http::Timeouts short_wait{std::chrono::milliseconds(500), std::chrono::milliseconds(300)};
    error = raised_by([&] {
        Client("http://127.0.0.1:" + std::to_string(silent.port()), short_wait)._make_request("GET", "/x");
    });
    EXPECT_THAT(error.text, StartsWith("Request timeout: Operation timed out"));
    EXPECT_TRUE(caused_by<http::TimeoutError>(error));

    FakeService elsewhere;
    FakeService service;
    // The redirect points at a second FakeService, another origin, so it must be refused before
    // any request reaches it.
    service.reply("GET", "/x", {.status = 301, .headers = {{"Location", elsewhere.base_url() + "/x"}}});
    // One byte over the reply limit; the message names that limit, 67108864 bytes, which is 64
    // MiB.
    service.reply("GET", "/big", {.body = std::string(http::MAX_REPLY_BYTES + 1, ' ')});
    Client client(service.base_url());
    error = raised_by([&] { client._make_request("GET", "/x"); });
    EXPECT_EQ(error.text, "Request failed: refused to follow a redirect to another origin: " +
                              elsewhere.base_url() + "/x");
    EXPECT_TRUE(caused_by<http::RequestError>(error));
    EXPECT_TRUE(elsewhere.requests().empty());
    error = raised_by([&] { client._make_request("GET", "/big"); });
    EXPECT_EQ(error.text, "Request failed: the reply body is larger than 67108864 bytes");
}

// Latency is measured from the signal to the exception. A machine busy with other work can delay a thread
// now and then, so the best of up to ten tries must be within the bound; a wait that sees the interrupt
// only at its next timer misses it on every try.
TEST(BaseAPIClient, AnInterruptAbortsTheWaitAtOnce) {
    // Without a handler installed, SIGINT's default action would end the test process.
    terminal::install_interrupt_handler();
    FakeService service;
    // Ten seconds of delay, far beyond the 100 ms bound, so only the interrupt can end the call in
    // time.
    service.reply("GET", "/slow", {.status = 200, .body = "{}", .delay = std::chrono::seconds(10)});
    Client client(service.base_url());
    auto best = std::chrono::steady_clock::duration::max();
    // Tries stop as soon as one of them comes in under 100 ms.
    for (int attempt = 0; attempt < 10 && best >= std::chrono::milliseconds(100); ++attempt) {
        std::promise<std::chrono::steady_clock::time_point> raised;
        std::thread interrupter([&raised] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The time is taken just before the signal is sent, so the measured latency also
            // covers the kill call.
            raised.set_value(std::chrono::steady_clock::now());
            ::kill(::getpid(), SIGINT);
        });
        EXPECT_THROW(client._make_request("GET", "/slow"), Interrupted);
        const auto caught = std::chrono::steady_clock::now();
        interrupter.join();
        best = std::min(best, caught - raised.get_future().get());
        // The flag stays set for whoever reports the interrupt.
        EXPECT_TRUE(terminal::interrupt_pending());
        // Cleared so that the next try, and any later test, starts with no interrupt pending.
        terminal::clear_interrupt();
    }
    EXPECT_LT(best, std::chrono::milliseconds(100));
    std::cout << "interrupt latency: " << std::chrono::duration_cast<std::chrono::microseconds>(best).count()
              << " us\n";
}

TEST(EncodePathSegment, KeepsSubDelimitersAndEncodesTheRest) {
    // Unreserved characters, the sub-delimiters, ":" and "@" stay as they are; "/", "?", "#", "%"
    // and space are encoded, and non-ASCII text as its UTF-8 bytes.
    EXPECT_EQ(encode_path_segment("john@example.com"), "john@example.com");
    EXPECT_EQ(encode_path_segment("AZaz09-._~!$&'()*+,;=:@"), "AZaz09-._~!$&'()*+,;=:@");
    EXPECT_EQ(encode_path_segment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(encode_path_segment("ü"), "%C3%BC");
    // "." and ".." are encoded whole because, as plain segments, they name the current and the
    // parent path; "..." is an ordinary segment and stays as it is.
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("."), "%2E");
    EXPECT_EQ(encode_path_segment("..."), "...");
    EXPECT_EQ(encode_path_segment(""), "");
}

// Reading from a reply that is no longer needed moves the member out, with the same results.
TEST(MemberOf, MovingReadsAsCopyingDoes) {
    const Json reply = {{"data", {{"integrations", Json::array({{{"connector", "github"}}})}}},
                        {"n", nullptr}};
    for (const std::string key : {"data", "n", "absent"}) {
        // Each key is read once from a temporary copy, which may be moved from, and once from the
        // const reply; present, null and absent keys must give equal results.
        EXPECT_EQ(member_of(Json(reply), key, "fallback"), member_of(reply, key, "fallback")) << key;
    }
    EXPECT_EQ(member_of(Json(reply), "absent", "fallback"), "fallback");
    // A reply that is not an object throws in both forms, even though it has no data member to
    // read.
    for (const Json& not_object : {Json::array({1}), Json("text"), Json(nullptr)}) {
        EXPECT_THROW(member_of(Json(not_object), "data", nullptr), std::runtime_error);
        EXPECT_THROW(member_of(not_object, "data", nullptr), std::runtime_error);
    }
}

}  // namespace
}  // namespace mivo_cli::api
