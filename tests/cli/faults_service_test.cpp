// A service that misbehaves, seen through the binary: each fault ends in one error line and the
// command's exit code, never in a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "mivo_cli/api/http.hpp"
#include "mivo_cli/json.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/session_file.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace mivo_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* CLIENT_KEY = "mivo-live-0123456789abcdef";
constexpr const char* SECRET = "s3cret-of-alice";
// Part of a token that a reply is cut off in.
constexpr const char* TOKEN_START = "eyJhbGciOiJIUzI1NiJ9";

// A command that makes a request, and how it reports a failed one.
struct Flow {
    std::string name;
    std::function<std::vector<std::string>(const std::string& url)> args;
    bool signed_in;        // the session names the service's URL
    std::string progress;  // the one line on standard output before the request
    std::string lead;      // before the request path's own text in the error line
    int code;
};

void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

const std::vector<Flow>& flows() {
    static const std::vector<Flow> all = {
        {"login",
         [](const std::string& url) {
             return std::vector<std::string>{"auth", "login", "--api-url", url, CLIENT_KEY, "alice", SECRET};
         },
         false, info("Authenticating..."), "Authentication failed: ", 2},
        {"list",
         [](const std::string&) {
             return std::vector<std::string>{"integrations", "list"};
         },
         true, info("Loading connectors..."), "Failed to get user info: ", 5},
        {"create",
         [](const std::string&) {
             return std::vector<std::string>{"users", "create", "bob"};
         },
         true, info("Creating user 'bob'..."), "Failed to create user: ", 5},
    };
    return all;
}

// A server that answers every request in one faulty way: a scripted HTTP reply, or raw bytes.
struct Fault {
    std::string name;
    FakeService::Responder responder;  // when set, the fake service answers through it
    std::vector<RawPiece> raw;         // else these bytes, then the connection ends
    bool reset;                        // end it with a reset
    std::string error;                 // how the request path's text begins
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

Reply reply_with(std::string body) { return Reply{.status = 200, .body = std::move(body)}; }

// `count` zeros, separated by commas.
std::string values(std::size_t count) {
    std::string text = "0";
    text.reserve(2 * count);
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    return text;
}

const std::vector<Fault>& faults() {
    // The body is made when a request comes: every process that only lists the cases would otherwise
    // build the large ones.
    const auto always = [](std::string (*make)()) {
        return [make](const RecordedRequest&) { return reply_with(make()); };
    };
    const std::string cut_body = R"({"success":true,"data":{"token":")" + std::string(TOKEN_START);
    static const std::vector<Fault> all = {
        {"closed before the reply", {}, {}, false, "Request failed: "},
        {"closed in the head", {}, {{"HTTP/1.1 200 OK\r\nContent-Ty"}}, false, "Request failed: "},
        {"closed in the body",
         {},
         {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n" + cut_body}},
         false,
         "Request failed: "},
        {"reset in the body",
         {},
         {{"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + cut_body}},
         true,
         "Request failed: "},
        {"chunked body cut in a chunk",
         {},
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" + cut_body}},
         false,
         "Request failed: "},
        {"not HTTP at all", {}, {{"SSH-2.0-OpenSSH_9.6\r\n"}}, false, "Request failed: "},
        // Without a length the end of the connection ends the body, so the body itself is cut short.
        {"body cut short by the close",
         {},
         {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cut_body}},
         false,
         "Invalid JSON response from server: "},
        {"truncated JSON",
         always([] { return std::string(R"({"success":true,"da)"); }),
         {},
         false,
         "Invalid JSON response from server: "},
        {"invalid UTF-8",
         always([] {
             return "{\"success\":true,\"data\":{\"token\":\"\xff\xfe" + std::string(TOKEN_START) + "\"}}";
         }),
         {},
         false,
         "Invalid JSON response from server: "},
        // The library's reader would stop at the NUL and take what comes before it for the whole reply.
        {"a NUL after the reply",
         always([] {
             return std::string(R"({"success":true,"data":{"token":"t","id":"u-1"}})") + '\0' + "garbage";
         }),
         {},
         false,
         "Invalid JSON response from server: "},
        {"more values than the reader takes",
         always([] { return R"({"success":true,"data":[)" + values(mivo_cli::JSON_MAX_VALUES) + "]}"; }),
         {},
         false,
         "An unexpected error occurred: JSON holds more than " + std::to_string(mivo_cli::JSON_MAX_VALUES) +
             " values"},
        {"65 MiB",
         always([] { return std::string(65 * 1024 * 1024, ' '); }),
         {},
         false,
         "Request failed: the reply body is larger than 67108864 bytes"},
        {"nested 100 000 levels",
         always([] {
             return R"({"success":true,"data":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                    "}";
         }),
         {},
         false,
         "An unexpected error occurred: JSON nested deeper than 512 levels"},
        {"redirect loop",
         [](const RecordedRequest& request) {
             return Reply{.status = 307, .headers = {{"Location", request.path}}};
         },
         {},
         false,
         "Request failed: more than 10 redirects"},
        // 0x9B is CSI to a terminal in 8-bit mode.
        {"redirect elsewhere, with bytes that are not UTF-8",
         {},
         {{"HTTP/1.1 302 Found\r\nLocation: http://other.example/\x9b"
           "31m\xff\r\nContent-Length: 0\r\n\r\n"}},
         false,
         "Request failed: refused to follow a redirect to another origin: "
         "http://other.example/\\x9b31m\\xff"},
    };
    return all;
}

// Runs a flow's command against a server and checks how it failed.
class FaultRun {
  protected:
    CliResult run(const Flow& flow, const std::string& url, CliOptions options = {}) {
        if (flow.signed_in) write_session(home.path(), stored_session(url));
        options.home = home.path();
        return run_mivo(flow.args(url), options);
    }

    // One error line that begins with the flow's lead-in and `error`, and nothing that was sent or
    // received in confidence.
    void expect_failure(const Flow& flow, const CliResult& result, const std::string& error) {
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, flow.code);
        EXPECT_EQ(result.out, flow.progress);
        EXPECT_TRUE(result.err.starts_with(error_start(flow.lead + error))) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.err.ends_with("\x1b[0m\n")) << result.err;
        EXPECT_TRUE(mivo_cli::is_valid_utf8(result.err)) << result.err;
        for (const char* secret : {TOKEN_START, SECRET, CLIENT_KEY}) {
            EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
        }
        if (!flow.signed_in) {
            EXPECT_EQ(read_session_file(home.path()), std::nullopt);
        }
    }

    TempDir home;
};

class ServiceFaults : public FaultRun, public testing::TestWithParam<std::tuple<Flow, Fault>> {};

TEST_P(ServiceFaults, EndsInOneErrorLineAndTheCommandsCode) {
    const auto& [flow, fault] = GetParam();
    std::optional<FakeService> service;
    std::optional<RawServer> raw;
    const std::string url = fault.responder ? service.emplace(fault.responder).base_url()
                                            : raw.emplace(fault.raw, fault.reset).base_url();
    expect_failure(flow, run(flow, url), fault.error);
}

INSTANTIATE_TEST_SUITE_P(Commands, ServiceFaults,
                         testing::Combine(testing::ValuesIn(flows()), testing::ValuesIn(faults())),
                         [](const testing::TestParamInfo<std::tuple<Flow, Fault>>& info) {
                             std::string name =
                                 std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                             for (char& c : name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                             }
                             return name;
                         });

class DripFaults : public FaultRun, public testing::TestWithParam<Flow> {};

// A reply that drips in: each byte keeps the wait alive, however long the whole takes, so the test
// bounds it by closing the connection after two seconds. The pauses outlast the transfer's one-second tick.
TEST_P(DripFaults, ADripThatStopsShortFailsCleanly) {
    std::vector<RawPiece> drip = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"}};
    for (const char byte : std::string("\"s")) drip.push_back({std::string(1, byte), 1s});
    const RawServer server(drip);
    const auto start = std::chrono::steady_clock::now();
    expect_failure(GetParam(), run(GetParam(), server.base_url()), "Request failed: ");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

// Against a drip that never ends, the way out is Ctrl-C. This one outlasts the time a run is given, so a
// run that the interrupt does not end is killed.
TEST_P(DripFaults, AnInterruptEndsADripAtOnce) {
    const auto pieces = 2 * HANG_LIMIT / 100ms;
    std::vector<RawPiece> drip = {
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces + 1) + "\r\n\r\n"}};
    for (auto i = pieces; i > 0; --i) drip.push_back({" ", 100ms});
    const RawServer server(drip);
    CliOptions options;
    options.interrupt_when = GetParam().progress;
    options.interrupt_delay = 500ms;
    const CliResult result = run(GetParam(), server.base_url(), options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, GetParam().progress);
    EXPECT_EQ(result.err, error("Operation cancelled by user"));
}

class ShortReplies : public FaultRun, public testing::TestWithParam<Flow> {};

// A reply that announces far more than it sends costs about what it sent: the buffer made for the length it
// announced takes its pages as the text comes.
TEST_P(ShortReplies, CostWhatTheySentWhateverTheyAnnounce) {
    const std::string body = R"({"success":true,"data":{"token":")" + std::string(TOKEN_START);
    const auto peak_resident = [&](std::size_t announced) {
        const RawServer server(
            {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" + body}});
        const CliResult result = run(GetParam(), server.base_url());
        expect_failure(GetParam(), result, "Request failed: ");
        return result.peak_resident;
    };
    constexpr std::size_t LARGEST = mivo_cli::api::http::MAX_REPLY_BYTES;
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t SHADOW = LARGEST / 8;  // AddressSanitizer marks the whole buffer in its shadow
#else
    constexpr std::size_t SHADOW = 0;
#endif
    const std::size_t as_sent = peak_resident(body.size() + 1);
    const std::size_t as_large_as_allowed = peak_resident(LARGEST);
    EXPECT_LT(as_large_as_allowed, as_sent + SHADOW + (std::size_t{4} << 20))
        << (as_large_as_allowed >> 20) << " MiB against " << (as_sent >> 20) << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Commands, DripFaults, testing::ValuesIn(flows()),
                         [](const testing::TestParamInfo<Flow>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Commands, ShortReplies, testing::ValuesIn(flows()),
                         [](const testing::TestParamInfo<Flow>& info) { return info.param.name; });

}  // namespace
}  // namespace mivo_test
