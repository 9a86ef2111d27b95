// The stateful fake MIVO service: its REST API over ServiceState, on 127.0.0.1, served from a thread of
// its own while the object lives. mivo-fake-service runs it for scripts/demo.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mivo_test {

class StatefulService {
  public:
    // Called once per request with a line such as "GET /clients/user -> 200".
    using Logger = std::function<void(const std::string&)>;

    // `port` 0 takes any free port. Throws std::runtime_error when the port cannot be bound.
    explicit StatefulService(int port = 0, Logger log = {});
    ~StatefulService();
    StatefulService(const StatefulService&) = delete;
    StatefulService& operator=(const StatefulService&) = delete;

    int port() const;
    const std::string& base_url() const;
    // The client's API key and the demo user, who can log in with these.
    const std::string& client_key() const;
    const std::string& demo_identifier() const;
    const std::string& demo_secret() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mivo_test
