// The HTTP session under the API clients: one libcurl handle per session, kept between requests so the
// connection stays open. Transport failures come out as three kinds, and an interrupt from the keyboard
// aborts a transfer at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/constants.hpp"

namespace mivo_cli::api::http {

// Request headers, sent in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A reply body past this size is refused.
inline constexpr std::size_t MAX_REPLY_BYTES = MAX_JSON_TEXT_BYTES;
// Same-origin redirects followed for one request.
inline constexpr int MAX_REDIRECTS = 10;

struct Timeouts {
    std::chrono::milliseconds connect{30'000};
    // The server sending nothing for this long ends the request; there is no limit on the total.
    std::chrono::milliseconds idle{60'000};
};

struct Request {
    std::string method;  // GET, POST, PUT or DELETE
    std::string url;
    Headers headers;
    std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
};

struct Response {
    long status = 0;
    std::string body;
};

// Resolving the host, connecting or the TLS handshake failed.
class ConnectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Any other failure of the transfer, a refused redirect and an oversized reply among them.
class RequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Session {
  public:
    explicit Session(Timeouts timeouts = {});
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Blocks until the reply has arrived. Throws ConnectError, TimeoutError or RequestError, and
    // Interrupted when SIGINT arrives meanwhile.
    Response send(const Request& request);

  private:
    struct Handles;
    std::unique_ptr<Handles> handles_;  // made by the first send
    Timeouts timeouts_;
};

}  // namespace mivo_cli::api::http
