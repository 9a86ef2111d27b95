/*
 * Registers a user under a client key and fetches the signed-in user, each inside with_lead_in
 * with a failure lead-in. Both unwrap the reply's "data" member, an empty object when it is
 * absent, into a record.
 */
#include "mivo_cli/api/users.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "mivo_cli/constants.hpp"

namespace mivo_cli::api {

CreatedMivoUser UsersAPIClient::create_user(std::string_view client_key, std::string_view username) {
    // Registration sends only the client key, no bearer token.
    const Headers headers = {{std::string(API_KEY_HEADER), std::string(client_key)}};
    const Json body = {{"identifier", std::string(username)}};
    return with_lead_in("Failed to create user: ", [&] {
        Json reply = _make_request(HTTP_POST, "/clients/register-user", headers, body);
        return CreatedMivoUser::from_json(member_of(std::move(reply), "data", Json::object()));
    });
}

MivoUser UsersAPIClient::get_user_info(const Credentials& credentials) {
    const Headers headers = {
        {std::string(AUTHORIZATION_HEADER), std::string(BEARER_PREFIX) + " " + credentials.token},
        {std::string(API_KEY_HEADER), credentials.client_key},
    };
    return with_lead_in("Failed to get user info: ", [&] {
        // A user can have very many entries: they are read one at a time when they are walked.
        static constexpr std::array<std::string_view, 2> ENTRIES = {"data", "integrations"};
        auto [reply, text, entries] = _get_deferring("/clients/user", headers, ENTRIES);
        std::optional<IntegrationEntries> unread;
        // When _get_deferring left the entries unread, they are wrapped with the reply text and
        // passed on; otherwise the list is read from the reply.
        if (entries) unread.emplace(std::move(text), std::move(*entries));
        return MivoUser::from_json(member_of(std::move(reply), "data", Json::object()), std::move(unread));
    });
}

}  // namespace mivo_cli::api
