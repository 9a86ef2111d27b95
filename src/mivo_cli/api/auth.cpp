/*
 * Exchanges a client key and a user's identifier and secret for a token: the key travels in a
 * header, the credentials in a POST body, and the reply's "data" member becomes a MivoToken.
 */
#include "mivo_cli/api/auth.hpp"

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"

namespace mivo_cli::api {

MivoToken AuthAPIClient::authenticate_user(std::string_view client_key, std::string_view identifier,
                                           std::string_view secret) {
    const Headers headers = {{std::string(API_KEY_HEADER), std::string(client_key)}};
    const Json body = {{"identifier", std::string(identifier)}, {"secret", std::string(secret)}};
    return with_lead_in("", [&] {
        const Json reply = _make_request(HTTP_POST, "/clients/oauth-token", headers, body);
        const Json token_data = member_of(reply, "data", nullptr);
        // A missing "data" member is read as null here and refused like any value that
        // counts_as_true rejects.
        if (!counts_as_true(token_data)) {
            throw CLIError("Authentication error. Please check your credentials and try again.");
        }
        return MivoToken::from_json(token_data);
    });
}

}  // namespace mivo_cli::api
