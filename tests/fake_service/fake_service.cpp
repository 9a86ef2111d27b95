#include "fake_service/fake_service.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mivo_test {

namespace {

using Clock = std::chrono::steady_clock;

// Each poll waits at most this long, so a stopped server is noticed within about one slice.
constexpr auto POLL_SLICE = std::chrono::milliseconds(10);
// A connection that stays idle this long, or cannot take a write this long, is given up.
constexpr auto IO_TIMEOUT = std::chrono::seconds(5);

// The four-iterator std::equal also requires equal lengths; the casts to unsigned char keep
// tolower defined for bytes above 127.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// What one connection has sent since its last request was answered.
struct ConnectionLog {
    // Given by Connections::open: 1 for the first connection, then counting up.
    int id = 0;
    // Cleared by State::handle once the request it holds has been recorded.
    std::string received;
};

// The open connections by client port, which on 127.0.0.1 tells them apart while they are open.
class Connections {
  public:
    // A second open on the same port replaces the first entry, but each open still takes a fresh
    // id.
    void open(int port, ConnectionLog* log) {
        const std::lock_guard lock(mutex_);
        log->id = next_id_++;
        by_port_[port] = log;
    }
    void close(int port) {
        const std::lock_guard lock(mutex_);
        by_port_.erase(port);
    }
    // Only the connection's own thread touches the log itself.
    ConnectionLog* find(int port) const {
        const std::lock_guard lock(mutex_);
        const auto found = by_port_.find(port);
        return found == by_port_.end() ? nullptr : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<int, ConnectionLog*> by_port_;
    int next_id_ = 1;
};

// The port of the peer when peer is true, else the local one; -1 when the call fails or the
// address is not IPv4.
int port_of(int socket, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0 || address.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Waits until the socket is ready, the server stops or the time runs out, in short slices.
bool wait_ready(int socket, short events, const std::atomic<int>& listening, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    // The server's listening socket reads INVALID_SOCKET once it stops, which ends the wait with
    // false.
    while (listening != INVALID_SOCKET && Clock::now() < deadline) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(POLL_SLICE.count()));
        // A positive count includes POLLHUP and POLLERR, so a closed peer counts as ready and the
        // next recv reports it; a negative count means failure; zero just starts the next slice.
        if (ready != 0) return ready > 0;
    }
    return false;
}

// A socket stream that keeps every byte it hands to the parser, so the request can be recorded as it
// was sent: httplib itself sorts the headers by name.
class RecordingStream : public httplib::Stream {
  public:
    // Both references must outlive the stream: received is the connection's log, and listening is
    // the server's socket that wait_ready watches.
    RecordingStream(int socket, std::string& received, const std::atomic<int>& listening)
        : socket_(socket), received_(received), listening_(listening) {}

    bool is_readable() const override {
        // Bytes already buffered count as readable without polling the socket.
        return pending_ < buffer_.size() || wait_ready(socket_, POLLIN, listening_, IO_TIMEOUT);
    }
    bool is_writable() const override { return wait_ready(socket_, POLLOUT, listening_, IO_TIMEOUT); }

    // Only the bytes handed to the caller are appended to received, so the log holds exactly what
    // the parser consumed. For example, with 100 bytes buffered, 40 already handed out and a
    // request for 1000, it copies and records 60.
    ssize_t read(char* data, size_t size) override {
        if (pending_ == buffer_.size()) {
            if (!is_readable()) return -1;
            buffer_.resize(4096);
            const ssize_t count = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
            // When recv returns 0 (peer closed) or -1, the buffer is left empty, so the next read
            // tries the socket again.
            buffer_.resize(count > 0 ? static_cast<size_t>(count) : 0);
            pending_ = 0;
            if (count <= 0) return count;
        }
        const size_t count = std::min(size, buffer_.size() - pending_);
        std::copy_n(buffer_.data() + pending_, count, data);
        received_.append(data, count);
        pending_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        return ::send(socket_, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        // State::handle looks up the log by the request's remote port, so this must report the
        // same peer port that process_and_close_socket registered.
        port = port_of(socket_, true);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = port_of(socket_, false);
    }
    socket_t socket() const override { return socket_; }

  private:
    int socket_;
    std::string& received_;
    const std::atomic<int>& listening_;
    std::string buffer_;
    size_t pending_ = 0;
};

// httplib's server with its connection loop replaced by one that records the raw requests.
class RecordingServer : public httplib::Server {
  public:
    explicit RecordingServer(Connections& connections) : connections_(connections) {}

  private:
    // One connection: the log lives on this thread's stack, and requests are served while
    // keep-alive lasts, each one only after the socket turns readable within IO_TIMEOUT and while
    // the server still listens.
    bool process_and_close_socket(socket_t socket) override {
        ConnectionLog log;
        const int port = port_of(socket, true);
        // Registered before the first read, so that the handler can find the log for the
        // connection's first request.
        connections_.open(port, &log);
        RecordingStream stream(socket, log.received, svr_sock_);
        bool ok = true;
        while (ok && wait_ready(socket, POLLIN, svr_sock_, IO_TIMEOUT)) {
            bool closed = false;
            ok = process_request(stream, false, closed, nullptr);
            if (closed) break;
        }
        // Unregistered before the log goes out of scope, so find never hands out a pointer to it
        // afterwards.
        connections_.close(port);
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return ok;
    }

    Connections& connections_;
};

// The value as sent, less the blanks between the colon and it.
std::string header_value(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// The request line and headers of the raw request; the body comes from httplib, which decoded it.
RecordedRequest parse_head(std::string_view raw) {
    RecordedRequest request;
    // Without a blank line, head_end is npos and the whole text is treated as the head.
    const auto head_end = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, head_end);
    auto next_line = [&head]() {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        return line;
    };
    const std::string_view request_line = next_line();
    const auto first_blank = request_line.find(' ');
    const auto second_blank = request_line.find(' ', first_blank + 1);
    request.method = std::string(request_line.substr(0, first_blank));
    // For example, "GET /x?y HTTP/1.1" gives method "GET" and path "/x?y", taken raw, with nothing
    // decoded.
    request.path = std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
    while (!head.empty()) {
        const std::string_view line = next_line();
        const auto colon = line.find(':');
        // The name keeps its case as sent; a line with no colon becomes a header named by the
        // whole line with an empty value.
        request.headers.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? "" : header_value(line.substr(colon + 1)));
    }
    return request;
}

Reply no_script(const RecordedRequest& request) {
    const mivo_cli::Json body = {
        {"success", false},
        {"error", {{"message", "No scripted reply for " + request.method + " " + request.path}}}};
    // Carries no data member; fake_service_test expects exactly this body.
    return Reply{.status = 404, .body = body.dump()};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins, so repeated headers yield only their first value.
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

HeaderList RecordedRequest::own_headers() const {
    HeaderList own;
    for (const auto& header : headers) {
        const auto& name = header.first;
        if (!equal_ignoring_case(name, "Host") && !equal_ignoring_case(name, "Accept") &&
            !equal_ignoring_case(name, "Content-Length")) {
            // Kept in the order they were sent.
            own.push_back(header);
        }
    }
    return own;
}

struct FakeService::State {
    // May be empty, in which case no_script answers.
    Responder unscripted;
    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    // Per method and path: the replies still to come, and whether the first has been sent already.
    struct Queue {
        std::deque<Reply> replies;
        // Lets handle tell whether the front reply has been given out before it moves on to the
        // next one.
        bool front_sent = false;
    };
    // Keyed by method and raw path, so a query string is part of the key and must match exactly.
    std::map<std::pair<std::string, std::string>, Queue> script;
    std::vector<RecordedRequest> requests;
    Connections connections;
    // Declared after connections, which it refers to, so that connections is built first.
    RecordingServer server{connections};
    int port = 0;
    std::thread thread;

    void handle(const httplib::Request& incoming, httplib::Response& outgoing) {
        RecordedRequest request;
        // With no log found, the request keeps an empty method and path and connection 0, and so
        // is looked up in the script under empty strings.
        if (ConnectionLog* log = connections.find(incoming.remote_port)) {
            request = parse_head(log->received);
            request.connection = log->id;
            // The log starts empty for the next request on the same connection.
            log->received.clear();
        }
        request.body = incoming.body;

        std::unique_lock lock(mutex);
        requests.push_back(request);
        Reply reply;
        if (auto found = script.find({request.method, request.path}); found != script.end()) {
            Queue& queue = found->second;
            // For example, with replies [A, B], the first request gets A, the second drops A and
            // gets B, and later ones keep getting B. Adding C then gives [B, C], so the next
            // request drops B and gets C.
            if (queue.front_sent && queue.replies.size() > 1) queue.replies.pop_front();
            reply = queue.replies.front();
            queue.front_sent = true;
        } else {
            // Unlocked while the responder runs, so that it may call reply() or requests(), which
            // take this mutex, without deadlocking.
            lock.unlock();
            reply = unscripted ? unscripted(request) : no_script(request);
            lock.lock();
        }
        // Returns true at once if stopping is already set, or as soon as the destructor sets it
        // during the delay; the reply is then dropped and a bare 503 goes out. A zero delay does
        // not wait.
        if (stopping_changed.wait_for(lock, reply.delay, [this] { return stopping; })) {
            outgoing.status = 503;
            return;
        }
        lock.unlock();

        outgoing.status = reply.status;
        bool typed = false;
        for (const auto& [name, value] : reply.headers) {
            outgoing.set_header(name.c_str(), value);
            typed = typed || equal_ignoring_case(name, "Content-Type");
        }
        // Any Content-Type in the reply, in any case, suppresses the default.
        if (!typed) outgoing.set_header("Content-Type", "application/json");
        outgoing.body = std::move(reply.body);
    }
};

FakeService::FakeService(Responder unscripted) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.unscripted = std::move(unscripted);
    const auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    };
    // Any path, line breaks (decoded from %0A) included.
    const std::string any = "[\\s\\S]*";
    // The pattern [\s\S]* matches any path, including one with line breaks, so every request of
    // these methods reaches handle.
    state.server.Get(any, handler).Post(any, handler).Put(any, handler).Patch(any, handler);
    state.server.Delete(any, handler).Options(any, handler);
    state.port = state.server.bind_to_any_port("127.0.0.1");
    // The constructor throws when no port can be bound, so a FakeService that exists always has a
    // port.
    if (state.port <= 0) throw std::runtime_error("the fake service could not bind to 127.0.0.1");
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // stop() does nothing before the server runs, so wait for it.
    while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping under the lock before notifying, so a delayed reply waiting in handle cannot miss
// the wake-up; only then stops the server and joins the thread.
FakeService::~FakeService() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->server.stop();
    state_->thread.join();
}

void FakeService::reply(std::string method, std::string path, Reply reply) {
    const std::lock_guard lock(state_->mutex);
    // operator[] creates the queue on first use with front_sent false.
    state_->script[{std::move(method), std::move(path)}].replies.push_back(std::move(reply));
}

void FakeService::reply_json(std::string method, std::string path, int status, const mivo_cli::Json& body) {
    reply(std::move(method), std::move(path), Reply{.status = status, .body = body.dump()});
}

int FakeService::port() const { return state_->port; }

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Returns a copy, taken under the lock, in the order the requests reached the handler.
std::vector<RecordedRequest> FakeService::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace mivo_test
