// The stored session: one JSON file, HOME/.mivo/config.json, rewritten whole and replaced atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mivo_cli/json.hpp"

namespace mivo_cli {

struct CLISession {
    Json client_api_key;
    Json api_url;
    Json username;
    Json token;
    Json token_type;
    Json expires_at;
    Json user_id;
    Json is_revoked;

    // The eight fields in this order.
    Json to_dict() const;
    // The keys must be exactly the eight field names; values are taken as they are. Throws
    // std::invalid_argument otherwise.
    static CLISession from_dict(const Json& data);
};

class CLIConfig {
  public:
    static constexpr const char* DEFAULT_CONFIG_FILE = "config.json";
    // HOME joined with ".mivo".
    static std::filesystem::path default_config_dir();

    CLIConfig();

    // Holds `session` and writes the session file.
    void save_session(CLISession session);
    const std::optional<CLISession>& get_session() const { return session_; }
    void clear_session();
    bool is_authenticated() const { return session_.has_value(); }
    // The three throw CLIError(AUTH_NOT_AUTHENTICATED) when no session is held. A stored value that is not
    // text is shown by its display text.
    std::string get_client_key() const;
    std::string get_username() const;
    std::string get_token() const;
    const std::string& get_api_url() const { return api_url_; }

    const std::filesystem::path config_path;
    const std::filesystem::path config_dir;

  private:
    void _load_config();
    void _save_config();

    std::optional<CLISession> session_;
    std::string api_url_;
};

}  // namespace mivo_cli
