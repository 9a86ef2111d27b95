// What the stateful fake service knows: one client with its key, the client's users, the connectors on
// offer, the users' integrations, the session tokens it issued and the authorisations under way.
// Not thread-safe: the HTTP side holds a lock around every call.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_test {

using mivo_cli::Json;

// A request that the service refuses: the HTTP status and the message of its error reply.
class ServiceError : public std::runtime_error {
  public:
    ServiceError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

class ServiceState {
  public:
    // `base_url` is the service's own address; the authorisation URLs point back at it.
    explicit ServiceState(std::string base_url);

    const std::string& client_key() const { return client_key_; }
    // The user that exists from the start, with one integration.
    std::string demo_identifier() const { return users_.front().identifier; }
    std::string demo_secret() const { return users_.front().secret; }

    // 401 when absent (empty), 403 when it is not the client's key.
    void check_client_key(const std::string& key) const;
    // The token data of a login; 401 for an unknown user or a wrong secret.
    Json log_in(const std::string& identifier, const std::string& secret);
    // The id of the user that the token was issued to; 401 for an unknown or expired token.
    std::string user_for_token(const std::string& token) const;

    // The new user with the full secret, shown this once; 400 for an empty identifier, 409 for a taken one.
    Json create_user(const std::string& identifier);
    Json user_info(const std::string& user_id) const;

    // Keyed by connector name, in a fixed order.
    Json connectors() const;
    // 404 for a connector that is not offered, in every operation that names one.
    bool has_integration(const std::string& user_id, const std::string& connector) const;
    // The authorisation URL; fetching it completes the integration.
    std::string start_authorisation(const std::string& user_id, const std::string& connector,
                                    const std::string& callback_url);
    // Adds the integration and returns the account it connected; 400 for an unknown or used state.
    std::string complete_authorisation(const std::string& state);

    // The data member of the replies below; for an integration the user lacks, {"success": false, ...}.
    Json integration_detail(const std::string& user_id, const std::string& connector,
                            const std::string& account) const;
    Json select_integration(const std::string& user_id, const std::string& connector,
                            const std::string& account, bool selected);
    Json remove_integration(const std::string& user_id, const std::string& connector,
                            const std::string& account);

  private:
    struct Connector {
        std::string name;
        std::string title;
        std::vector<std::string> scopes;
    };
    struct Integration {
        std::string id;
        std::string connector;
        std::string account;
        bool selected = false;
        Json auth;
        std::vector<std::string> scopes;
    };
    struct User {
        std::string id;
        std::string identifier;
        std::string secret;
        std::vector<Integration> integrations;
    };
    struct Token {
        std::string user_id;
        std::chrono::system_clock::time_point expires;
    };
    struct Authorisation {
        std::string user_id;
        std::string connector;
        std::string callback_url;
    };

    std::string random_text(std::size_t length, std::string_view alphabet);
    const Connector& connector(const std::string& name) const;
    User& user(const std::string& user_id);
    const User& user(const std::string& user_id) const;
    Integration& add_integration(User& user, const Connector& connector, std::string account);
    static std::optional<std::size_t> find_integration(const User& user, const std::string& connector,
                                                       const std::string& account);

    std::mt19937_64 random_;
    std::string base_url_;
    std::string client_id_;
    std::string client_key_;
    std::vector<Connector> connectors_;
    std::vector<User> users_;  // the demo user first
    std::map<std::string, Token> tokens_;
    std::map<std::string, Authorisation> authorisations_;
    int next_integration_ = 1;
};

}  // namespace mivo_test
