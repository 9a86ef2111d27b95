// A fake MIVO service for tests: an HTTP server on 127.0.0.1 at a free port, running in a background
// thread from construction until destruction. It answers each request from a script kept per method and
// raw path, and records every request as it came over the wire.
//
//   mivo_test::FakeService service;
//   service.reply_json("POST", "/clients/oauth-token", 200, {{"success", true}, {"data", {{"token", "t"}}}});
//   service.reply("GET", "/clients/user", {.status = 500, .body = "not json"});
//   ... run `mivo auth login --api-url <service.base_url()> ...` or call an API client ...
//   const auto requests = service.requests();
//   EXPECT_EQ(requests.at(0).header("x-api-key"), "mivo-live-key");
//
// A request without a scripted reply goes to the responder given to the constructor (by default a 404
// error envelope), the place for a stateful service that computes its replies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    std::string body{};                  // sent byte for byte
    HeaderList headers{};                // Content-Type is application/json unless given here
    std::chrono::milliseconds delay{0};  // waited before the reply is sent
};

struct RecordedRequest {
    std::string method;
    std::string path;    // the request target as sent: query included, nothing decoded
    HeaderList headers;  // as sent, in order; a value keeps any trailing blanks
    std::string body;
    int connection = 0;  // 1 for the first connection the service accepted, 2 for the next, ...

    // The value of the first header of that name (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
    // The headers less Host, Accept and Content-Length, which the HTTP library adds to every request.
    HeaderList own_headers() const;
};

class FakeService {
  public:
    using Responder = std::function<Reply(const RecordedRequest&)>;

    explicit FakeService(Responder unscripted = {});
    ~FakeService();  // stops the server, cutting short any delayed reply
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Replies to requests with this method and raw path are used in turn; the last one keeps answering
    // until another is added.
    void reply(std::string method, std::string path, Reply reply);
    void reply_json(std::string method, std::string path, int status, const mivo_cli::Json& body);

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<RecordedRequest> requests() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mivo_test
