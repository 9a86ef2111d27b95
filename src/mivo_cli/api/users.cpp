#include "mivo_cli/api/users.hpp"

#include <utility>

#include "mivo_cli/constants.hpp"

namespace mivo_cli::api {

CreatedMivoUser UsersAPIClient::create_user(std::string_view client_key, std::string_view username) {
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
        Json reply = _make_request(HTTP_GET, "/clients/user", headers);
        return MivoUser::from_json(member_of(std::move(reply), "data", Json::object()));
    });
}

}  // namespace mivo_cli::api
