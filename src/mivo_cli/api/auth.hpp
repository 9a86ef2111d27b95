// Signing in: a client key and a user's credentials exchanged for a token.
#pragma once

#include <string_view>

#include "mivo_cli/api/base.hpp"
#include "mivo_cli/api/models.hpp"

namespace mivo_cli::api {

class AuthAPIClient : public BaseAPIClient {
  public:
    using BaseAPIClient::BaseAPIClient;

    // Failures keep the inner text: the login command adds its own lead-in.
    MivoToken authenticate_user(std::string_view client_key, std::string_view identifier,
                                std::string_view secret);
};

}  // namespace mivo_cli::api
