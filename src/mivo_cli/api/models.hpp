// The records the service's replies are read into. Each is built from one JSON object, taken by value so
// that a reply's object is moved in, not copied; every failing field is named in one ValidationError.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mivo_cli/api/integration_entries.hpp"
#include "mivo_cli/datetime.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli::api {

class ValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MivoUser {
    std::string id;
    std::string identifier;
    std::string secret_preview;
    bool is_active = true;
    std::string client_id;
    IntegrationEntries integrations;

    // `unread`: the entries, when `value` was read with them left unread (an empty array stands in their
    // place).
    static MivoUser from_json(Json value, std::optional<IntegrationEntries> unread = std::nullopt);
};

struct CreatedMivoUser : MivoUser {
    std::string secret;

    static CreatedMivoUser from_json(Json value);
};

struct MivoToken {
    std::string token;
    std::string token_type = "Bearer";
    DateTime expires_at = DateTime::now_local();  // the default is the time the record is built
    bool is_revoked = false;
    std::string user_id;

    static MivoToken from_json(Json value);
};

struct IntegrationDetail {
    std::string connector;
    std::string user_identifier;
    std::string auth_string;
    std::vector<std::string> auth_scopes;
    bool selected = false;

    static IntegrationDetail from_json(Json value);
};

}  // namespace mivo_cli::api
