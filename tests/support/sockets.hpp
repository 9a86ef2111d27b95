// Loopback addresses that misbehave on purpose: a port that refuses connections, a server that takes
// connections and never answers, one that answers with raw bytes no sound HTTP server would send, and one
// that keeps connections open but drops some of them after reading a request.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivo_test {

// A port on 127.0.0.1 that refuses every connection for as long as this lives: it is bound, so no other
// process can take it, and nothing listens on it.
class RefusedPort {
  public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return port_; }
    std::string base_url() const;

  private:
    int socket_ = -1;
    int port_ = 0;
};

// Listens on 127.0.0.1 at a free port and never reads: connections complete and then hang.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// Bytes of a raw reply, sent after a pause.
struct RawPiece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
};

// Listens on 127.0.0.1 at a free port and serves one connection at a time: reads a request (its head and
// the body its Content-Length announces), sends the pieces in order, then closes the connection, with a
// reset (RST) in place of an orderly close when `reset` is set. Its destruction cuts short any pause.
class RawServer {
  public:
    explicit RawServer(std::vector<RawPiece> reply, bool reset = false);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base_url() const;
    int connections() const { return connections_; }

  private:
    void serve();
    void answer(int connection);
    bool pause(std::chrono::milliseconds length) const;

    std::vector<RawPiece> reply_;
    bool reset_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

// Listens on 127.0.0.1 at a free port and keeps connections open, each served by a thread of its own. A
// request whose "METHOD path" has an entry in `replies` gets that JSON body with status 200 and the
// connection stays open for the next request; after any other request has been read whole the connection
// is closed without a reply, as a server that drops a kept-alive connection does.
class KeepAliveServer {
  public:
    explicit KeepAliveServer(std::map<std::string, std::string> replies);
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::string base_url() const;
    int connections() const { return connections_; }
    // "METHOD path" of every request read, in the order they arrived.
    std::vector<std::string> requests() const;

  private:
    void serve();
    void keep_answering(int connection);

    std::map<std::string, std::string> replies_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connection_threads_;
    std::thread thread_;
};

}  // namespace mivo_test
