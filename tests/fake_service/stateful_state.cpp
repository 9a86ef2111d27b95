/*
 * Keeps the whole in-memory world of the fake service and answers each request either as a Json
 * data member or as a ServiceError that carries the HTTP status. The constructor sets up the
 * client key, the three connectors and the demo user, who has one selected GitHub integration.
 * log_in issues tokens, and user_for_token maps them back to a user id, which the user-scoped
 * methods take. Adding an integration takes two calls: start_authorisation stores a one-use state
 * and returns a URL on base_url_, then complete_authorisation consumes that state and creates the
 * integration. Lookups go through connector() and user(), which throw rather than return nothing.
 */
#include "fake_service/stateful_state.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

namespace mivo_test {

namespace {

// Alphabets for random_text: HEX for ids and the client key, ALNUM for secrets and fake OAuth
// tokens, and BASE64URL for the token's last part and for base64url.
constexpr std::string_view HEX = "0123456789abcdef";
constexpr std::string_view ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// How long a session token from log_in stays valid; after that, user_for_token refuses it.
constexpr auto TOKEN_LIFETIME = std::chrono::hours(1);

// Encodes bytes in the URL-safe base64 alphabet with no '=' padding. Each full group of three
// bytes becomes four characters. A tail of one byte gives two characters and a tail of two bytes
// gives three, so a 4-byte input yields 4 + 2 = 6 characters.
std::string base64url(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(BASE64URL[(n >> shift) & 63]);
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        // Only the high 8 or 16 bits of n are filled here, so only the sextets that cover real
        // bits are emitted: one byte (8 bits) needs 2 and two bytes (16 bits) need 3.
        const int sextets = bytes.size() - i == 1 ? 2 : 3;
        for (int k = 0; k < sextets; ++k) out.push_back(BASE64URL[(n >> (18 - 6 * k)) & 63]);
    }
    return out;
}

// Formats a time as UTC with whole seconds in the shape YYYY-MM-DDTHH:MM:SSZ, which the login test
// matches by regex. gmtime_r is the POSIX reentrant form, so concurrent calls do not share a
// result buffer.
std::string utc_iso(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Puts the separator only between items, and an empty list gives an empty string; this turns
// connector scopes into the space-separated OAuth scope field.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Builds the failure body that the integration methods return instead of throwing. The key depends
// on the caller ("error" for integration_detail, "message" for select and remove), and the body
// always carries success false.
Json not_found(std::string_view key, std::string_view text) {
    return Json{{"success", false}, {std::string(key), std::string(text)}};
}

}  // namespace

// random_ is seeded from the random device, so ids, keys and secrets differ on every run. The demo
// user must be pushed first because demo_identifier and demo_secret read users_.front().
ServiceState::ServiceState(std::string base_url)
    : random_(std::random_device{}()), base_url_(std::move(base_url)) {
    client_id_ = "cli_" + random_text(12, HEX);
    client_key_ = "mivo-live-" + random_text(32, HEX);
    connectors_ = {
        {"github", "GitHub", {"repo", "read:user"}},
        {"google", "Google", {"openid", "email", "profile"}},
        {"slack", "Slack", {"channels:read", "chat:write", "users:read"}},
    };
    users_.push_back({"usr_" + random_text(12, HEX), "demo@example.com", random_text(40, ALNUM), {}});
    // The demo user's GitHub integration takes the first integration id and is selected, so
    // user_info reports one integration right after construction.
    add_integration(users_.front(), connectors_.front(), "demo@github.example").selected = true;
}

// Draws each character uniformly from the alphabet with the shared generator. The alphabet must
// not be empty, since its size minus one is the upper bound.
std::string ServiceState::random_text(std::size_t length, std::string_view alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(random_)]);
    return out;
}

// An empty key counts as absent (401); any other key that differs from client_key_ is refused with
// 403.
void ServiceState::check_client_key(const std::string& key) const {
    if (key.empty()) throw ServiceError(401, "Missing client API key");
    if (key != client_key_) throw ServiceError(403, "Invalid client API key");
}

// Issues a JWT-shaped token made of a fixed header, claims holding the user id and the expiry in
// epoch seconds, and random text in place of a signature. Nothing decodes it later: user_for_token
// only looks the whole string up in tokens_. An unknown identifier and a wrong secret give the
// same 401.
Json ServiceState::log_in(const std::string& identifier, const std::string& secret) {
    const auto found = std::find_if(users_.begin(), users_.end(),
                                    [&](const User& user) { return user.identifier == identifier; });
    if (found == users_.end() || found->secret != secret) throw ServiceError(401, "Invalid user credentials");

    const auto expires = std::chrono::system_clock::now() + TOKEN_LIFETIME;
    const Json claims{
        {"sub", found->id},
        {"exp", std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()}};
    const std::string token = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) +
                              "." + random_text(43, BASE64URL);
    // Each login adds a new token, and earlier tokens of the same user stay valid until they
    // expire.
    tokens_[token] = {found->id, expires};
    return Json{{"token", token},
                {"token_type", "Bearer"},
                {"expires_at", utc_iso(expires)},
                {"is_revoked", false},
                {"user_id", found->id}};
}

std::string ServiceState::user_for_token(const std::string& token) const {
    const auto found = tokens_.find(token);
    // Expiry is tested with a strict less-than, so a token is still accepted at the exact moment
    // it expires.
    if (found == tokens_.end() || found->second.expires < std::chrono::system_clock::now()) {
        throw ServiceError(401, "Invalid or expired token");
    }
    return found->second.user_id;
}

Json ServiceState::create_user(const std::string& identifier) {
    if (identifier.empty()) throw ServiceError(400, "The identifier must not be empty");
    // Identifiers must be unique across users. The comparison is exact, so identifiers that differ
    // only in case make distinct users.
    if (std::any_of(users_.begin(), users_.end(),
                    [&](const User& user) { return user.identifier == identifier; })) {
        throw ServiceError(409, "A user with the identifier '" + identifier + "' already exists");
    }
    users_.push_back({"usr_" + random_text(12, HEX), identifier, random_text(40, ALNUM), {}});
    // The secret goes only into this reply; user_info itself shows just the preview.
    Json data = user_info(users_.back().id);
    data["secret"] = users_.back().secret;
    return data;
}

// Throws 401 through user() for an id it does not know. is_active is always true, and client_id is
// the same for every user.
Json ServiceState::user_info(const std::string& user_id) const {
    const User& found = user(user_id);
    Json integrations = Json::array();
    for (const auto& integration : found.integrations) {
        integrations.push_back({{"id", integration.id},
                                {"connector", integration.connector},
                                {"user_identifier", integration.account},
                                {"selected", integration.selected}});
    }
    return Json{{"id", found.id},
                {"identifier", found.identifier},
                {"secret_preview", found.secret.substr(0, 4) + "****"},
                {"is_active", true},
                {"client_id", client_id_},
                {"integrations", integrations}};
}

// One entry per connector, keyed by its name, and each reports oauth2 as its auth type.
Json ServiceState::connectors() const {
    Json list = Json::object();
    for (const auto& connector : connectors_) {
        list[connector.name] = {
            {"name", connector.title}, {"auth_type", "oauth2"}, {"scopes", connector.scopes}};
    }
    return list;
}

bool ServiceState::has_integration(const std::string& user_id, const std::string& connector_name) const {
    // This call only validates the name, throwing 404 before the user is looked up.
    connector(connector_name);
    const auto& integrations = user(user_id).integrations;
    return std::any_of(integrations.begin(), integrations.end(), [&](const Integration& integration) {
        return integration.connector == connector_name;
    });
}

std::string ServiceState::start_authorisation(const std::string& user_id, const std::string& connector_name,
                                              const std::string& callback_url) {
    connector(connector_name);
    // The state is 32 random hex characters and keys the pending authorisation. Nothing is added
    // to the user yet; the integration appears only when complete_authorisation receives this
    // state.
    const std::string state = random_text(32, HEX);
    authorisations_[state] = {user_id, connector_name, callback_url};
    return base_url_ + "/authorize?state=" + state;
}

std::string ServiceState::complete_authorisation(const std::string& state) {
    const auto found = authorisations_.find(state);
    if (found == authorisations_.end()) {
        throw ServiceError(400, "This authorisation link is unknown or has already been used.");
    }
    // The authorisation is copied out because erasing the map entry destroys the original. Erasing
    // before adding means a second use of the same URL gets 400.
    const Authorisation authorisation = found->second;
    authorisations_.erase(found);

    // The account at the outside service: the user's name at the connector's domain, numbered when taken.
    User& owner = user(authorisation.user_id);
    const std::string name = owner.identifier.substr(0, owner.identifier.find('@'));
    const std::string domain = "@" + authorisation.connector + ".example";
    std::string account = name + domain;
    for (int n = 2; find_integration(owner, authorisation.connector, account); ++n) {
        account = name + "-" + std::to_string(n) + domain;
    }
    // Checked before add_integration, so that only the user's first integration for this connector
    // comes out selected.
    const bool first = !has_integration(owner.id, authorisation.connector);
    add_integration(owner, connector(authorisation.connector), account).selected = first;
    return account;
}

Json ServiceState::integration_detail(const std::string& user_id, const std::string& connector_name,
                                      const std::string& account) const {
    connector(connector_name);
    const User& owner = user(user_id);
    // The connector and the account must both match exactly. auth_string is the stored OAuth Json
    // serialised to text.
    const auto index = find_integration(owner, connector_name, account);
    if (!index) return not_found("error", "Integration not found");
    const Integration& integration = owner.integrations[*index];
    return Json{{"connector", integration.connector},
                {"user_identifier", integration.account},
                {"auth_string", integration.auth.dump()},
                {"auth_scopes", integration.scopes},
                {"selected", integration.selected}};
}

Json ServiceState::select_integration(const std::string& user_id, const std::string& connector_name,
                                      const std::string& account, bool selected) {
    connector(connector_name);
    User& owner = user(user_id);
    const auto index = find_integration(owner, connector_name, account);
    if (!index) return not_found("message", "Integration not found");
    // One selected integration per connector.
    for (auto& integration : owner.integrations) {
        if (selected && integration.connector == connector_name) integration.selected = false;
    }
    owner.integrations[*index].selected = selected;
    return Json{{"success", true}, {"message", selected ? "Integration selected" : "Integration unselected"}};
}

Json ServiceState::remove_integration(const std::string& user_id, const std::string& connector_name,
                                      const std::string& account) {
    connector(connector_name);
    User& owner = user(user_id);
    const auto index = find_integration(owner, connector_name, account);
    if (!index) return not_found("message", "Integration not found");
    // Erasing by index shifts the later integrations down. If the removed integration was
    // selected, no other one is selected in its place.
    owner.integrations.erase(owner.integrations.begin() + static_cast<std::ptrdiff_t>(*index));
    return Json{{"success", true}, {"message", "Integration removed"}};
}

const ServiceState::Connector& ServiceState::connector(const std::string& name) const {
    const auto found = std::find_if(connectors_.begin(), connectors_.end(),
                                    [&](const Connector& connector) { return connector.name == name; });
    if (found == connectors_.end()) throw ServiceError(404, "Connector not found: " + name);
    return *found;
}

ServiceState::User& ServiceState::user(const std::string& user_id) {
    // Reuses the const lookup; casting the const away is allowed because this overload only runs
    // on a non-const object.
    return const_cast<User&>(std::as_const(*this).user(user_id));
}

const ServiceState::User& ServiceState::user(const std::string& user_id) const {
    const auto found =
        std::find_if(users_.begin(), users_.end(), [&](const User& user) { return user.id == user_id; });
    // An unknown user id throws the same 401 as a bad token, since the id normally comes from
    // user_for_token.
    if (found == users_.end()) throw ServiceError(401, "Invalid or expired token");
    return *found;
}

// Creates an integration with fresh fake OAuth data, scopes copied from the connector, and the
// next id from one counter shared by all users (int_1, int_2, ...). It starts unselected. Callers
// set selected on the returned reference, which stays valid only until the user's integrations
// vector grows again.
ServiceState::Integration& ServiceState::add_integration(User& owner, const Connector& connector,
                                                         std::string account) {
    Json auth{{"access_token", random_text(40, ALNUM)},
              {"token_type", "Bearer"},
              {"expires_in", 3600},
              {"refresh_token", random_text(40, ALNUM)},
              {"scope", join(connector.scopes, " ")}};
    owner.integrations.push_back({"int_" + std::to_string(next_integration_++), connector.name,
                                  std::move(account), false, std::move(auth), connector.scopes});
    return owner.integrations.back();
}

// Returns an index rather than a reference so that callers can both read and erase. The first
// match on connector and account wins.
std::optional<std::size_t> ServiceState::find_integration(const User& owner, const std::string& connector,
                                                          const std::string& account) {
    for (std::size_t i = 0; i < owner.integrations.size(); ++i) {
        const auto& integration = owner.integrations[i];
        if (integration.connector == connector && integration.account == account) return i;
    }
    return std::nullopt;
}

}  // namespace mivo_test
