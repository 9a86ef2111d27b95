/*
 * Runs a stateful fake service: one handler takes every request, holds a single mutex for the
 * whole request, and routes the raw target by its separately decoded path segments to
 * ServiceState. Any ServiceError thrown while routing becomes an error envelope carrying its
 * status. Most replies are success envelopes, while the connector list is plain JSON and the
 * authorisation page is plain text. The constructor binds the port, builds the state with the
 * resulting base URL, starts the server thread and waits until it runs; the destructor stops the
 * server and joins the thread.
 */
#include "fake_service/stateful.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_service/stateful_state.hpp"

namespace mivo_test {

namespace {

// Has a default content type that authorise overrides for its plain-text page.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

Reply success(const Json& data) {
    return {200, Json{{"success", true}, {"data", data}, {"error", nullptr}}.dump()};
}

Reply failure(int status, const std::string& message) {
    return {status, Json{{"success", false}, {"data", nullptr}, {"error", {{"message", message}}}}.dump()};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example, "a%2Fb" gives "a/b". A "%" not followed by two hex digits, as in "x%4" or "%zz",
// throws a 400 error; "+" is kept as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw ServiceError(400, "Malformed percent-encoding in the path");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The segments of the request target's path, each decoded on its own, so that an encoded "/" stays inside
// its segment (the server's own decoded path has lost that distinction).
std::vector<std::string> path_segments(const std::string& target) {
    // The query is dropped before splitting. A target that does not start with "/" yields no
    // segments and so ends in the 404 at the end of route.
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    std::vector<std::string> segments;
    if (path.empty() || path.front() != '/') return segments;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        // For example, "/connectors/a%2Fb/integrations" gives ["connectors", "a/b",
        // "integrations"], while "/connectors/" gives ["connectors", ""] and so does not match
        // {"connectors"}.
        segments.push_back(percent_decode(path.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

// "*" in the pattern stands for any one segment.
bool matches(const std::vector<std::string>& segments, std::initializer_list<std::string_view> pattern) {
    // The counts must match first, so a longer or shorter path never matches.
    return segments.size() == pattern.size() &&
           std::equal(
               pattern.begin(), pattern.end(), segments.begin(),
               [](std::string_view want, const std::string& have) { return want == "*" || want == have; });
}

void require_method(const httplib::Request& request, std::initializer_list<std::string_view> allowed) {
    if (std::find(allowed.begin(), allowed.end(), request.method) == allowed.end()) {
        // Called only after the path has matched, so a known path with the wrong method gets 405,
        // while an unknown path gets 404.
        throw ServiceError(405, "Method not allowed: " + request.method);
    }
}

Json body_object(const httplib::Request& request) {
    Json body;
    try {
        body = mivo_cli::parse_json(request.body);
    } catch (const std::exception&) {
        // Any parse failure becomes the same 400 reply.
        throw ServiceError(400, "The request body is not valid JSON");
    }
    if (!body.is_object()) throw ServiceError(400, "The request body must be a JSON object");
    return body;
}

std::string text_member(const Json& body, const std::string& name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) {
        // Raised both when the member is missing and when it is not a string.
        throw ServiceError(400, "The member '" + name + "' must be a text");
    }
    return found->get<std::string>();
}

std::string bearer_token(const httplib::Request& request) {
    const std::string value = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The prefix is matched with its case; a missing header reads as empty and fails here.
    if (value.compare(0, prefix.size(), prefix) != 0) throw ServiceError(401, "Missing bearer token");
    return value.substr(prefix.size());
}

}  // namespace

struct StatefulService::Impl {
    httplib::Server server;
    int port = 0;
    std::string base_url;
    std::string client_key;
    std::string demo_identifier;
    std::string demo_secret;
    Logger log;
    std::mutex mutex;  // guards state and log
    std::unique_ptr<ServiceState> state;
    std::thread thread;

    void handle(const httplib::Request& request, httplib::Response& response);
    Reply route(const httplib::Request& request);
    Reply authorise(const httplib::Request& request);
    // The x-api-key and bearer-token pair of the calls on the signed-in user: that user's id.
    std::string signed_in_user(const httplib::Request& request) const;
};

// The lock is held through routing and logging, so requests are served one at a time. Only
// ServiceError becomes an error reply.
void StatefulService::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    Reply reply;
    try {
        reply = route(request);
    } catch (const ServiceError& e) {
        reply = failure(e.status(), e.what());
    }
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
    if (log) log(request.method + " " + request.target + " -> " + std::to_string(reply.status));
}

Reply StatefulService::Impl::route(const httplib::Request& request) {
    const auto segments = path_segments(request.target);
    if (matches(segments, {"clients", "oauth-token"})) {
        require_method(request, {"POST"});
        // The client key is checked before the body, so a wrong key fails even when the body is
        // malformed too.
        state->check_client_key(request.get_header_value("x-api-key"));
        const Json body = body_object(request);
        return success(state->log_in(text_member(body, "identifier"), text_member(body, "secret")));
    }
    if (matches(segments, {"clients", "register-user"})) {
        require_method(request, {"POST"});
        state->check_client_key(request.get_header_value("x-api-key"));
        return success(state->create_user(text_member(body_object(request), "identifier")));
    }
    if (matches(segments, {"clients", "user"})) {
        require_method(request, {"GET"});
        return success(state->user_info(signed_in_user(request)));
    }
    if (matches(segments, {"connectors"})) {
        // The connector list alone carries the client key as its bearer token, and is no envelope.
        require_method(request, {"GET"});
        // The client key, not a user token, is what is expected after "Bearer " here.
        state->check_client_key(bearer_token(request));
        return {200, state->connectors().dump()};
    }
    if (matches(segments, {"connectors", "*", "integration-exists"})) {
        require_method(request, {"GET"});
        // segments[1] is already decoded, so a connector id containing an encoded "/" still
        // arrives whole.
        return success({{"has_integration", state->has_integration(signed_in_user(request), segments[1])}});
    }
    if (matches(segments, {"connectors", "*", "integrations"})) {
        require_method(request, {"POST"});
        // The user is checked before the body, so authentication errors take precedence over body
        // errors.
        const std::string user_id = signed_in_user(request);
        const std::string callback_url = text_member(body_object(request), "callback_url");
        return success({{"url", state->start_authorisation(user_id, segments[1], callback_url)}});
    }
    if (matches(segments, {"connectors", "*", "integrations", "*"})) {
        require_method(request, {"GET", "POST", "DELETE"});
        const std::string user_id = signed_in_user(request);
        if (request.method == "GET")
            return success(state->integration_detail(user_id, segments[1], segments[3]));
        if (request.method == "DELETE")
            return success(state->remove_integration(user_id, segments[1], segments[3]));
        const Json body = body_object(request);
        const auto selected = body.find("selected");
        // The member must be a JSON boolean; a string such as "true" is refused with 400.
        if (selected == body.end() || !selected->is_boolean()) {
            throw ServiceError(400, "The member 'selected' must be true or false");
        }
        return success(state->select_integration(user_id, segments[1], segments[3], selected->get<bool>()));
    }
    if (matches(segments, {"authorize"})) {
        require_method(request, {"GET"});
        return authorise(request);
    }
    // The message leaves out the query string.
    throw ServiceError(404, "Not found: " + request.target.substr(0, request.target.find('?')));
}

// Stands in for the outside service's consent page: opening the link grants the access at once.
Reply StatefulService::Impl::authorise(const httplib::Request& request) {
    try {
        const std::string account = state->complete_authorisation(request.get_param_value("state"));
        return {200,
                "Authorisation complete: account " + account + " is now connected.\n" +
                    "You can close this page and go back to the terminal.\n",
                "text/plain; charset=utf-8"};
    } catch (const ServiceError& e) {
        // Failures stay plain text as well, not an envelope, because this page is meant to be
        // opened in a browser.
        return {e.status(), std::string(e.what()) + "\n", "text/plain; charset=utf-8"};
    }
}

std::string StatefulService::Impl::signed_in_user(const httplib::Request& request) const {
    // The key is checked first, then the bearer token is mapped to a user id.
    state->check_client_key(request.get_header_value("x-api-key"));
    return state->user_for_token(bearer_token(request));
}

// Port 0 takes any free port; a port that cannot be bound throws runtime_error.
StatefulService::StatefulService(int port, Logger log) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.log = std::move(log);
    // The library's default, SO_REUSEPORT, would let a second service share a port that is taken.
    impl.server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    impl.port = port == 0 ? impl.server.bind_to_any_port("127.0.0.1")
                          : (impl.server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl.port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    impl.base_url = "http://127.0.0.1:" + std::to_string(impl.port);
    // Built only after binding, because the state needs the final base URL.
    impl.state = std::make_unique<ServiceState>(impl.base_url);
    impl.client_key = impl.state->client_key();
    impl.demo_identifier = impl.state->demo_identifier();
    impl.demo_secret = impl.state->demo_secret();

    // Every path goes to one router, which decodes the raw target itself.
    const auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.handle(request, response);
    };
    // Matches every path, line breaks included; route does its own decoding of the raw target.
    const std::string any = R"([\s\S]*)";
    impl.server.Get(any, handler)
        .Post(any, handler)
        .Put(any, handler)
        .Patch(any, handler)
        .Delete(any, handler);

    // The lambda keeps a reference to impl, which lives on the heap as long as the service.
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // stop() does nothing until the server runs, so the destructor must not come sooner.
    while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StatefulService::~StatefulService() {
    // Unlike FakeService, nothing waits here, so stop and join are enough.
    impl_->server.stop();
    impl_->thread.join();
}

int StatefulService::port() const { return impl_->port; }
// These references stay valid for as long as the service lives.
const std::string& StatefulService::base_url() const { return impl_->base_url; }
const std::string& StatefulService::client_key() const { return impl_->client_key; }
const std::string& StatefulService::demo_identifier() const { return impl_->demo_identifier; }
const std::string& StatefulService::demo_secret() const { return impl_->demo_secret; }

}  // namespace mivo_test
