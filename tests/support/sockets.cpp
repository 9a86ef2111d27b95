#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>

namespace mivo_test {

namespace {

// A TCP socket bound to 127.0.0.1 at a port the system picks; returns the socket and its port.
std::pair<int, int> bound_socket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(socket);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    return {socket, ntohs(address.sin_port)};
}

}  // namespace

int unused_port() {
    const auto [socket, port] = bound_socket();
    ::close(socket);
    return port;
}

SilentServer::SilentServer() {
    std::tie(socket_, port_) = bound_socket();
    if (::listen(socket_, 16) != 0) {
        const int error = errno;
        ::close(socket_);
        throw std::system_error(error, std::generic_category(), "listen");
    }
}

SilentServer::~SilentServer() { ::close(socket_); }

}  // namespace mivo_test
