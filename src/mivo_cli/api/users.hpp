// Creating users, and reading the signed-in user with its integrations.
#pragma once

#include <string_view>

#include "mivo_cli/api/base.hpp"
#include "mivo_cli/api/credentials.hpp"
#include "mivo_cli/api/models.hpp"

namespace mivo_cli::api {

class UsersAPIClient : public BaseAPIClient {
  public:
    using BaseAPIClient::BaseAPIClient;

    CreatedMivoUser create_user(std::string_view client_key, std::string_view username);
    MivoUser get_user_info(const Credentials& credentials);
};

}  // namespace mivo_cli::api
