#include "mivo_cli/api/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli::api::http {
namespace {

using mivo_test::FakeService;
using mivo_test::Reply;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

TEST(HttpSession, SendsMethodHeadersInOrderAndJsonBodyOnlyWhenGiven) {
    FakeService service;
    Session session;
    const Headers headers = {{"x-api-key", "key"}, {"Authorization", "Bearer tok"}, {"x-empty", ""}};
    struct Case {
        std::string method;
        std::optional<std::string> body;
    };
    for (const Case& c : std::vector<Case>{{"GET", std::nullopt},
                                           {"DELETE", std::nullopt},
                                           {"POST", R"({"b":1,"a":2})"},
                                           {"POST", std::nullopt},
                                           {"PUT", R"({"selected":true})"}}) {
        SCOPED_TRACE(c.method);
        const auto before = service.requests().size();
        session.send({c.method, service.base_url() + "/a/b%2Fc?q=1", headers, c.body});
        const auto request = service.requests().at(before);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, "/a/b%2Fc?q=1");
        EXPECT_EQ(request.body, c.body.value_or(""));
        mivo_test::HeaderList expected(headers.begin(), headers.end());
        if (c.body) expected.emplace_back("Content-Type", "application/json");
        EXPECT_EQ(request.own_headers(), expected);
        if (c.method == "POST" && !c.body) {
            EXPECT_EQ(request.header("Content-Length"), "0");
        }
    }
}

TEST(HttpSession, ReturnsStatusAndRawBody) {
    FakeService service;
    service.reply("GET", "/x", {.status = 418, .body = "not json at all"});
    const Response response = Session().send({"GET", service.base_url() + "/x", {}, std::nullopt});
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, "not json at all");
}

TEST(HttpSession, ReusesOneConnectionPerSessionButNotForAPost) {
    FakeService service;
    Session first;
    Session second;
    first.send({"GET", service.base_url() + "/one", {}, std::nullopt});
    first.send({"PUT", service.base_url() + "/two", {}, "{}"});
    // A POST, which must never be sent twice, gets a connection of its own: curl repeats a request
    // whose reused connection dies before the reply.
    first.send({"POST", service.base_url() + "/three", {}, "{}"});
    first.send({"GET", service.base_url() + "/four", {}, std::nullopt});
    second.send({"GET", service.base_url() + "/five", {}, std::nullopt});
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].connection, 1);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[2].connection, 2);
    EXPECT_LE(requests[3].connection, 2);  // kept open for the next request
    EXPECT_EQ(requests[4].connection, 3);
}

TEST(HttpSession, MovedSessionKeepsItsConnection) {
    FakeService service;
    Session original;
    original.send({"GET", service.base_url() + "/one", {}, std::nullopt});
    Session moved = std::move(original);
    moved.send({"GET", service.base_url() + "/two", {}, std::nullopt});
    const auto requests = service.requests();
    EXPECT_EQ(requests.at(0).connection, requests.at(1).connection);
}

TEST(HttpSession, RefusesHeaderValuesThatWouldInjectHeaders) {
    FakeService service;
    Session session;
    EXPECT_THROW(
        session.send({"GET", service.base_url() + "/x", {{"x-api-key", "k\r\nx-evil: 1"}}, std::nullopt}),
        RequestError);
    EXPECT_TRUE(service.requests().empty());
}

struct RedirectCase {
    int status;
    std::string method;
    std::string followed_method;
    bool keeps_body;
};

TEST(HttpSession, FollowsSameOriginRedirectsLikeCommonClients) {
    const std::vector<RedirectCase> cases = {
        {301, "POST", "GET", false},   {302, "POST", "GET", false},      {303, "POST", "GET", false},
        {303, "DELETE", "GET", false}, {302, "DELETE", "DELETE", false}, {307, "POST", "POST", true},
        {308, "PUT", "PUT", true},     {301, "GET", "GET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        FakeService service;
        // A relative Location, resolved against the request URL.
        service.reply(c.method, "/old/place",
                      {.status = c.status, .body = "moved", .headers = {{"Location", "../new"}}});
        service.reply(c.followed_method, "/new", {.status = 200, .body = R"({"ok":true})"});
        const std::optional<std::string> body = c.method == "GET" || c.method == "DELETE"
                                                    ? std::nullopt
                                                    : std::optional<std::string>("{\"a\":1}");
        const Response response =
            Session().send({c.method, service.base_url() + "/old/place", {{"x-api-key", "key"}}, body});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, R"({"ok":true})");
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, c.followed_method);
        EXPECT_EQ(requests[1].path, "/new");
        EXPECT_EQ(requests[1].header("x-api-key"), "key");
        EXPECT_EQ(requests[1].body, c.keeps_body ? *body : "");
        EXPECT_EQ(requests[1].header("Content-Type").has_value(), c.keeps_body);
    }
}

TEST(HttpSession, NeverFollowsARedirectToAnotherOrigin) {
    FakeService elsewhere;
    FakeService service;
    service.reply("GET", "/x", {.status = 302, .headers = {{"Location", elsewhere.base_url() + "/steal"}}});
    try {
        Session().send(
            {"GET", service.base_url() + "/x", {{"Authorization", "Bearer secret"}}, std::nullopt});
        FAIL() << "the redirect was followed";
    } catch (const RequestError& e) {
        EXPECT_THAT(e.what(), HasSubstr(elsewhere.base_url() + "/steal"));
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    // Another scheme on the same host and port is another origin too.
    service.reply("GET", "/y",
                  {.status = 307,
                   .headers = {{"Location", "https://127.0.0.1:" + std::to_string(service.port()) + "/y"}}});
    EXPECT_THROW(Session().send({"GET", service.base_url() + "/y", {}, std::nullopt}), RequestError);
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST(HttpSession, FollowsAtMostTenRedirects) {
    FakeService service;
    for (int step = 0; step < 11; ++step) {
        service.reply("GET", "/r" + std::to_string(step),
                      {.status = 302, .headers = {{"Location", "/r" + std::to_string(step + 1)}}});
    }
    service.reply("GET", "/r11", {.status = 200, .body = "{}"});
    EXPECT_EQ(Session().send({"GET", service.base_url() + "/r1", {}, std::nullopt}).status, 200);
    EXPECT_THROW(Session().send({"GET", service.base_url() + "/r0", {}, std::nullopt}), RequestError);
}

TEST(HttpSession, TakesReplyBodiesUpTo64MiBAndRefusesLarger) {
    FakeService service;
    service.reply("GET", "/limit", {.status = 200, .body = std::string(MAX_REPLY_BYTES, 'x')});
    service.reply("GET", "/over", {.status = 200, .body = std::string(MAX_REPLY_BYTES + 1, 'x')});
    Session session;
    EXPECT_EQ(session.send({"GET", service.base_url() + "/limit", {}, std::nullopt}).body.size(),
              MAX_REPLY_BYTES);
    try {
        session.send({"GET", service.base_url() + "/over", {}, std::nullopt});
        FAIL() << "an oversized body was taken";
    } catch (const RequestError& e) {
        EXPECT_THAT(e.what(), HasSubstr("67108864"));
    }
    // The session stays usable.
    EXPECT_EQ(session.send({"GET", service.base_url() + "/nothing", {}, std::nullopt}).status, 404);
}

TEST(HttpSession, AReplyWhoseHeadIsCutShortIsARequestFailure) {
    for (const std::string cut :
         {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Ty"}) {
        const mivo_test::RawServer server({{cut}});
        EXPECT_THROW(Session().send({"GET", server.base_url() + "/", {}, std::nullopt}), RequestError) << cut;
    }
    // An interim reply has a head of its own before the final one.
    const mivo_test::RawServer interim(
        {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}});
    const Response response = Session().send({"GET", interim.base_url() + "/", {}, std::nullopt});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{}");
}

// A self-signed certificate for 127.0.0.1 and its key, made for this test alone.
constexpr const char* UNTRUSTED_KEY =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgMnb4hDy36tanUbTJ\n"
    "1QwpZcPO4EbEkl0sL9KAIIvmp6ShRANCAAT5CeQf3q2Eaet7Rc/Gmt+ZMQKAspYB\n"
    "uxxpPmt3DUXGaXg9llorFXcp30Gt030ELgY+RZF7CPu50fvAOW+74Yw5\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* UNTRUSTED_CERTIFICATE =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkTCCATagAwIBAgIUCC//lOZ45Q3bImVAFYlwwrh3a3MwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDE1MTA1N1oYDzIxMjYxMTIw\n"
    "MTUxMDU3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAT5CeQf3q2Eaet7Rc/Gmt+ZMQKAspYBuxxpPmt3DUXGaXg9llorFXcp\n"
    "30Gt030ELgY+RZF7CPu50fvAOW+74Yw5o2QwYjAdBgNVHQ4EFgQUPAxOQzNatcd9\n"
    "qGLJQX90kBv4DYcwHwYDVR0jBBgwFoAUPAxOQzNatcd9qGLJQX90kBv4DYcwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0kAMEYC\n"
    "IQCv07rQ0f+oFgrn9YLxJLoazFEo8nEYwy0Swy5q7ljLbQIhAMhkf6ZP0gquO4Ur\n"
    "wXIG/OWHPDcdtij2RVrWTkzW4cJ9\n"
    "-----END CERTIFICATE-----\n";

TEST(HttpSession, RefusesAServerWhoseCertificateIsNotTrusted) {
    mivo_test::TempDir dir;
    std::ofstream(dir.path() / "key.pem") << UNTRUSTED_KEY;
    std::ofstream(dir.path() / "cert.pem") << UNTRUSTED_CERTIFICATE;
    httplib::SSLServer server((dir.path() / "cert.pem").c_str(), (dir.path() / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<bool> answered = false;
    server.Get(".*", [&answered](const httplib::Request&, httplib::Response& response) {
        answered = true;
        response.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
        Session().send({"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
        ADD_FAILURE() << "the untrusted certificate was accepted";
    } catch (const ConnectError& e) {
        EXPECT_THAT(e.what(), HasSubstr("certificate"));
    }
    server.stop();
    thread.join();
    EXPECT_FALSE(answered);
}

// The wait for the server counts every byte it sends, also within a line of the reply's head that is not
// yet complete. Each dripped line takes longer than the time-out, one byte every tenth of it.
TEST(HttpSession, ALineOfTheHeadThatDripsInKeepsTheWaitAlive) {
    struct Case {
        std::string name;
        std::string before;
        std::string dripped;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"status line", "", "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n\r\n{}"},
        {"header line", "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n{}"},
    };
    const Timeouts short_wait{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    for (const Case& c : cases) {
        std::vector<mivo_test::RawPiece> reply = {{c.before}};
        for (const char byte : c.dripped)
            reply.push_back({std::string(1, byte), std::chrono::milliseconds(200)});
        reply.push_back({c.after});
        const mivo_test::RawServer server(reply);
        try {
            const Response response =
                Session(short_wait).send({"GET", server.base_url() + "/", {}, std::nullopt});
            EXPECT_EQ(response.status, 200) << c.name;
            EXPECT_EQ(response.body, "{}") << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    // Bytes that stop coming still end the wait, half-way through a line as anywhere else; a wait that
    // went on would meet the closed connection instead.
    const mivo_test::RawServer stalled({{"HTTP/1.1 200 OK\r\nContent-Len"}, {"", std::chrono::seconds(60)}});
    EXPECT_THROW(Session(short_wait).send({"GET", stalled.base_url() + "/", {}, std::nullopt}), TimeoutError);
}

TEST(HttpSession, TellsConnectFailuresTimeOutsAndOtherFailuresApart) {
    const mivo_test::RefusedPort refused;
    EXPECT_THROW(Session().send({"GET", refused.base_url(), {}, std::nullopt}), ConnectError);

    // A TLS handshake with a server that speaks plain HTTP.
    FakeService plain;
    EXPECT_THROW(
        Session().send({"GET", "https://127.0.0.1:" + std::to_string(plain.port()) + "/", {}, std::nullopt}),
        ConnectError);

    // Margins are wide so that a machine busy with other tests cannot turn one case into another.
    const Timeouts short_wait{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
    mivo_test::SilentServer silent;
    EXPECT_THROW(Session(short_wait)
                     .send({"GET", "http://127.0.0.1:" + std::to_string(silent.port()), {}, std::nullopt}),
                 TimeoutError);

    FakeService slow;
    slow.reply("GET", "/slow", {.status = 200, .body = "{}", .delay = std::chrono::seconds(60)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(Session(short_wait).send({"GET", slow.base_url() + "/slow", {}, std::nullopt}),
                 TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    slow.reply("GET", "/late", {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(50)});
    EXPECT_EQ(Session(short_wait).send({"GET", slow.base_url() + "/late", {}, std::nullopt}).status, 200);

    EXPECT_THROW(Session().send({"GET", "ftp://127.0.0.1/", {}, std::nullopt}), RequestError);
    EXPECT_THROW(Session().send({"GET", "not a url", {}, std::nullopt}), RequestError);
}

}  // namespace
}  // namespace mivo_cli::api::http
