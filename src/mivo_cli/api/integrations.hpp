// The client for connectors and for the signed-in user's integrations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/api/base.hpp"
#include "mivo_cli/api/credentials.hpp"
#include "mivo_cli/api/models.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli::api {

class IntegrationsAPIClient : public BaseAPIClient {
  public:
    using BaseAPIClient::BaseAPIClient;

    // The names of the connectors on offer: the reply's top-level member names, in its order.
    std::vector<std::string> get_connectors(std::string_view client_key);
    bool check_integration_status(const Credentials& credentials, std::string_view connector_name);
    // The reply's "url" value as sent, the OAuth authorisation URL; any value that counts as true, not
    // only a text.
    Json initiate_integration(const Credentials& credentials, std::string_view connector_name);
    // The reply's "data" member as sent (null included), an empty object when it has none.
    Json remove_integration(const Credentials& credentials, std::string_view connector_name,
                            std::string_view user_identifier);
    IntegrationDetail get_integration_details_by_identifier(const Credentials& credentials,
                                                            std::string_view connector,
                                                            std::string_view user_identifier);
    // Always selects; the reply's "data" member as sent, an empty object when it has none.
    Json set_selected_integration(const Credentials& credentials, std::string_view connector_name,
                                  std::string_view user_identifier);
};

}  // namespace mivo_cli::api
