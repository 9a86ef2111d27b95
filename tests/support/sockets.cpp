#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace mivo_test {

namespace {

// Each poll or sleep lasts this long before stopping_ is checked again, so a stop is noticed
// within about one slice.
constexpr auto SLICE = std::chrono::milliseconds(10);
// A request that has not arrived whole by then is not coming.
constexpr auto READ_LIMIT = std::chrono::seconds(5);

// A TCP socket bound to 127.0.0.1 at a port the system picks; returns the socket and its port.
std::pair<int, int> bound_socket() {
    // SOCK_CLOEXEC keeps this descriptor out of any program that a test starts with exec.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is still 0 from the zero initialisation, so bind takes a free port; getsockname
    // then reads back the one chosen.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(socket);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    return {socket, ntohs(address.sin_port)};
}

std::pair<int, int> listening_socket() {
    const auto [socket, port] = bound_socket();
    // 16 is the backlog of connections that may wait to be accepted.
    if (::listen(socket, 16) != 0) {
        const int error = errno;
        ::close(socket);
        throw std::system_error(error, std::generic_category(), "listen");
    }
    return {socket, port};
}

// Returns false on a timeout or an error alike, so callers loop and recheck their stop and
// deadline conditions.
bool readable(int socket) {
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(SLICE.count())) > 0;
}

// The body length the request head announces; 0 without a Content-Length header.
std::size_t announced_length(const std::string& head) {
    // The search starts at the first CRLF, so the request line never matches. Because the name
    // begins with CRLF, each match is a header at the start of a line, and matching ignores case.
    // For "POST /x HTTP/1.1\r\ncontent-length: 12\r\n\r\n", strtoul skips the space and returns
    // 12.
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;
         line = head.find("\r\n", line + 2)) {
        constexpr std::string_view name = "\r\nContent-Length:";
        if (::strncasecmp(head.c_str() + line, name.data(), name.size()) == 0) {
            return std::strtoul(head.c_str() + line + name.size(), nullptr, 10);
        }
    }
    return 0;
}

// Reads one request: its head and the body its Content-Length announces. Nothing when the client closed
// the connection first; what has arrived when the time is up or the server stops.
std::optional<std::string> read_request(int connection, const std::atomic<bool>& stopping) {
    std::string request;
    std::size_t head_end = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + READ_LIMIT;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        // The 4 skips the blank line's CRLFCRLF. With the head ending at 40 and a Content-Length
        // of 12, reading stops once 56 bytes are in.
        if (head_end != std::string::npos && request.size() >= head_end + 4 + announced_length(request))
            break;
        if (!readable(connection)) continue;
        char buffer[4096];
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        // 0 means the peer closed and a negative count is an error. Both give nothing, even when
        // part of a request had arrived.
        if (count <= 0) return std::nullopt;
        request.append(buffer, static_cast<std::size_t>(count));
        head_end = request.find("\r\n\r\n");
    }
    return request;
}

bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of a SIGPIPE that
        // would end the test process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;  // the client has gone
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Accepts connections until the server stops, counting them, and hands each to `handle`, which closes it.
template <typename Handle>
void accept_each(int socket, const std::atomic<bool>& stopping, std::atomic<int>& count, Handle handle) {
    while (!stopping) {
        if (!readable(socket)) continue;
        const int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is retried on the next pass.
        if (connection < 0) continue;
        // The count is taken before handling, so connections() already includes a connection still
        // being served.
        ++count;
        handle(connection);
    }
}

std::string base_url_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

RefusedPort::RefusedPort() { std::tie(socket_, port_) = bound_socket(); }

RefusedPort::~RefusedPort() { ::close(socket_); }

std::string RefusedPort::base_url() const { return base_url_of(port_); }

SilentServer::SilentServer() { std::tie(socket_, port_) = listening_socket(); }

SilentServer::~SilentServer() { ::close(socket_); }

RawServer::RawServer(std::vector<RawPiece> reply, bool reset) : reply_(std::move(reply)), reset_(reset) {
    std::tie(socket_, port_) = listening_socket();
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    // stopping_ must be set before join, or serve would loop forever and join would never return.
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

std::string RawServer::base_url() const { return base_url_of(port_); }

void RawServer::serve() {
    accept_each(socket_, stopping_, connections_, [this](int connection) {
        answer(connection);
        // SO_LINGER with a zero timeout makes close send RST and drop unsent data instead of
        // closing in order.
        if (reset_) {
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(connection);
    });
}

void RawServer::answer(int connection) {
    // Only a client that closed first gets no reply. A request cut short by the time limit still
    // gets the pieces.
    if (!read_request(connection, stopping_)) return;
    for (const RawPiece& piece : reply_) {
        // Each piece waits out its pause before it is sent. A stop or a failed send abandons the
        // rest of the reply.
        if (!pause(piece.pause) || !send_all(connection, piece.bytes)) return;
    }
}

// Sleeps in slices so that a stop cuts the pause short. A zero length returns at once with the
// opposite of stopping_.
bool RawServer::pause(std::chrono::milliseconds length) const {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(SLICE);
    }
    return !stopping_;
}

KeepAliveServer::KeepAliveServer(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
    std::tie(socket_, port_) = listening_socket();
    thread_ = std::thread([this] { serve(); });
}

KeepAliveServer::~KeepAliveServer() {
    stopping_ = true;
    thread_.join();
    // Only the serve thread appends to connection_threads_, so those threads are joined after it
    // has ended; joining them earlier would race with the vector growing.
    for (std::thread& thread : connection_threads_) thread.join();
    ::close(socket_);
}

std::string KeepAliveServer::base_url() const { return base_url_of(port_); }

std::vector<std::string> KeepAliveServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void KeepAliveServer::serve() {
    accept_each(socket_, stopping_, connections_, [this](int connection) {
        // A thread of its own per connection lets the accept loop go on while kept-alive
        // connections wait for their next request.
        connection_threads_.emplace_back([this, connection] {
            keep_answering(connection);
            ::close(connection);
        });
    });
}

void KeepAliveServer::keep_answering(int connection) {
    for (;;) {
        const std::optional<std::string> request = read_request(connection, stopping_);
        // An empty request means the stop or the deadline came before any byte arrived.
        if (!request || request->empty()) return;
        // The request line: "METHOD path HTTP/1.1".
        const std::string line = request->substr(0, request->find("\r\n"));
        // Dropping the text after the last space removes the protocol version: "GET /a HTTP/1.1"
        // becomes "GET /a".
        const std::string method_and_path = line.substr(0, line.rfind(' '));
        {
            const std::lock_guard lock(mutex_);
            // The request is recorded before the lookup, so requests() also lists those that are
            // dropped without a reply.
            requests_.push_back(method_and_path);
        }
        const auto reply = replies_.find(method_and_path);
        if (reply == replies_.end()) return;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(reply->second.size()) + "\r\nConnection: keep-alive\r\n\r\n";
        if (!send_all(connection, head + reply->second)) return;
    }
}

}  // namespace mivo_test
