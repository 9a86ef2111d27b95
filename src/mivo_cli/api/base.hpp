// The base of the endpoint clients and the one request path of the system.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/api/http.hpp"
#include "mivo_cli/json.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::api {

using http::Headers;
// Query parameters, in this order.
using Params = std::vector<std::pair<std::string, std::string>>;

class BaseAPIClient {
  public:
    // Trailing "/" characters of base_url are dropped. Sends nothing.
    explicit BaseAPIClient(std::string_view base_url, http::Timeouts timeouts = {});

  protected:
    // Sends one request to base_url followed by endpoint and returns the reply body, always a JSON
    // object. Every failure leaves as a CLIError; an interrupt passes as Interrupted.
    Json _make_request(std::string_view method, std::string_view endpoint, const Headers& headers = {},
                       const std::optional<Json>& data = std::nullopt, const Params& params = {});

    // A reply body with an array left unread (see parse_json_deferring), and the text that its elements lie
    // in.
    struct DeferringReply {
        Json body;
        std::shared_ptr<const std::string> text;
        std::optional<DeferredElements> deferred;
    };

    // A GET as _make_request, with the array at `deferred` in the body left unread.
    DeferringReply _get_deferring(std::string_view endpoint, const Headers& headers,
                                  std::span<const std::string_view> deferred);

    std::string base_url;
    http::Session session;

  private:
    DeferringReply _send(std::string_view method, std::string_view endpoint, const Headers& headers,
                         const std::optional<Json>& data, const Params& params,
                         std::span<const std::string_view> deferred);
};

// The member `key` of `object`, or `fallback` when it has none. Throws std::runtime_error when `object`
// is not a JSON object.
Json member_of(const Json& object, std::string_view key, Json fallback);
// The same, moving the member out of an object that is no longer needed.
Json member_of(Json&& object, std::string_view key, Json fallback);

// Runs an endpoint operation: whatever fails in it leaves as a CLIError whose text is `lead_in` followed by
// the failure's text, with the failure as its cause. An interrupt passes untouched.
template <typename Operation>
auto with_lead_in(const std::string& lead_in, Operation&& operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        std::throw_with_nested(CLIError(lead_in + std::string(error_message(e))));
    }
}

// A connector name or user identifier made safe to stand as one segment of a URL path.
std::string encode_path_segment(std::string_view segment);

}  // namespace mivo_cli::api
