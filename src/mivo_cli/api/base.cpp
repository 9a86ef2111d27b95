/*
 * Sends every API request and turns its reply into a JSON object or a CLIError. _make_request and
 * _get_deferring both go through _send. It joins the trimmed base URL with the endpoint and query,
 * and attaches a JSON body only for POST and PUT. It parses the reply, optionally leaving a named
 * array unread. A status of 400 or more, or "success": false, is treated as an error reply.
 * Transport, timeout, parse and other failures are rethrown as CLIError with the original error
 * nested. member_of reads one key and refuses a value that is not an object.
 */
#include "mivo_cli/api/base.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/url.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::api {

namespace {

// Characters other than letters and digits that pass unencoded.
constexpr std::string_view UNRESERVED = "-._~";
// '/', '?' and '#' are absent, so an encoded segment never adds a path level or starts a query or
// fragment.
constexpr std::string_view PATH_SEGMENT_SAFE = "-._~!$&'()*+,;=:@";

// Each byte outside letters, digits and `safe` becomes % and two upper-case hex digits; UTF-8 is
// encoded byte by byte, so "é" (C3 A9) becomes "%C3%A9". The unsigned char cast keeps high bytes
// valid for isalnum.
std::string percent_encode(std::string_view text, std::string_view safe) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || safe.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(HEX[byte >> 4]);
            encoded.push_back(HEX[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string with_query(std::string url, const Params& params) {
    // A URL that already has a query is continued with '&': "/x?a=1" with {b: "c d"} gives
    // "/x?a=1&b=c%20d". Empty params leave the URL unchanged.
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : params) {
        url.push_back(separator);
        url += percent_encode(name, UNRESERVED) + "=" + percent_encode(value, UNRESERVED);
        separator = '&';
    }
    return url;
}

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// A "success" that is not a boolean, such as the text "false", does not mark an error.
bool is_error_reply(long status, const Json& body) {
    const auto success = body.find("success");
    return status >= 400 || (success != body.end() && success->is_boolean() && !success->get<bool>());
}

// A missing "error" becomes an empty object, so a 404 without one reads "API error: 404". A
// non-object "error" throws a runtime_error, which _send's last handler wraps as an unexpected
// error.
[[noreturn]] void throw_error_reply(long status, const Json& body) {
    const Json error = member_of(body, "error", Json::object());
    if (!error.is_object()) {
        throw std::runtime_error("the \"error\" member of the reply is a JSON " + json_type_name(error) +
                                 ", not an object");
    }
    throw CLIError("API error: " + display_text(member_of(error, "message", status)));
}

// A reply of the wrong shape is named in the error rather than passed on as the fallback.
void require_object(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw std::runtime_error("cannot read \"" + std::string(key) + "\" from a JSON " +
                                 json_type_name(object) + ", which is not an object");
    }
}

}  // namespace

// Trailing slashes are trimmed, so "h/api//" becomes "h/api" and joins "/users" with one slash. A
// URL of only slashes becomes empty, because npos + 1 wraps to 0.
BaseAPIClient::BaseAPIClient(std::string_view url, http::Timeouts timeouts)
    : base_url(url.substr(0, url.find_last_not_of('/') + 1)), session(timeouts) {}

Json BaseAPIClient::_make_request(std::string_view method, std::string_view endpoint, const Headers& headers,
                                  const std::optional<Json>& data, const Params& params) {
    return _send(method, endpoint, headers, data, params, {}).body;
}

BaseAPIClient::DeferringReply BaseAPIClient::_get_deferring(std::string_view endpoint, const Headers& headers,
                                                            std::span<const std::string_view> deferred) {
    return _send(HTTP_GET, endpoint, headers, std::nullopt, {}, deferred);
}

BaseAPIClient::DeferringReply BaseAPIClient::_send(std::string_view method, std::string_view endpoint,
                                                   const Headers& headers, const std::optional<Json>& data,
                                                   const Params& params,
                                                   std::span<const std::string_view> deferred) {
    const std::string url = base_url + std::string(endpoint);
    try {
        // The method is upper-cased before any comparison, so "post" is accepted. Unsupported
        // methods fail before anything is sent.
        http::Request request{upper(method), with_query(url, params), headers, std::nullopt};
        if (request.method == HTTP_POST || request.method == HTTP_PUT) {
            if (data) request.json_body = data->dump();
        } else if (request.method != HTTP_GET && request.method != HTTP_DELETE) {
            throw CLIError("Unsupported HTTP method: " + std::string(method));
        }
        // What was printed before the wait shows while it lasts, also when standard output is a pipe.
        flush_out();
        http::Response response = session.send(request);
        // The reply text moves into a shared const string, which the returned reply keeps together
        // with the elements left unread from it.
        auto text = std::make_shared<const std::string>(std::move(response.body));
        auto [body, elements] = parse_json_deferring(*text, deferred);
        // The shape check must come first, because both error checks below look up members of the
        // body.
        if (!body.is_object()) {
            throw CLIError("Invalid JSON response from server: the reply is a JSON " + json_type_name(body) +
                           ", not an object");
        }
        if (is_error_reply(response.status, body)) throw_error_reply(response.status, body);
        return {std::move(body), std::move(text), std::move(elements)};
    } catch (const http::ConnectError& e) {
        std::throw_with_nested(CLIError("Failed to connect to " + redact_url(base_url) + ": " + e.what()));
    } catch (const http::TimeoutError& e) {
        std::throw_with_nested(CLIError(std::string("Request timeout: ") + e.what()));
    } catch (const http::RequestError& e) {
        std::throw_with_nested(CLIError(std::string("Request failed: ") + e.what()));
    } catch (const JsonParseError& e) {
        std::throw_with_nested(CLIError(std::string("Invalid JSON response from server: ") + e.what()));
    } catch (const CLIError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(CLIError(std::string("An unexpected error occurred: ") + e.what()));
    }
}

// Returns a copy of the member, or the fallback when the key is absent; the overload below moves
// the member out of an object the caller gives up.
Json member_of(const Json& object, std::string_view key, Json fallback) {
    require_object(object, key);
    const auto found = object.find(key);
    return found != object.end() ? *found : fallback;
}

Json member_of(Json&& object, std::string_view key, Json fallback) {
    require_object(object, key);
    const auto found = object.find(key);
    return found != object.end() ? std::move(*found) : fallback;
}

std::string encode_path_segment(std::string_view segment) {
    // "." and ".." would be resolved away as dot segments and move the request to another endpoint.
    if (segment == "." || segment == "..") return segment.size() == 1 ? "%2E" : "%2E%2E";
    // Other segments keep sub-delimiters, ':' and '@', and encode '/', so "a/b" stays one segment
    // as "a%2Fb".
    return percent_encode(segment, PATH_SEGMENT_SAFE);
}

}  // namespace mivo_cli::api
