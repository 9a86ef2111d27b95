// Loopback addresses that misbehave on purpose: a port with nothing listening, and a server that takes
// connections and never answers.
#pragma once

namespace mivo_test {

// A port on 127.0.0.1 that was free a moment ago and has no listener now.
int unused_port();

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

}  // namespace mivo_test
