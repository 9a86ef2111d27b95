/*
 * Wraps the service's integration endpoints. Each method builds a path under /connectors, sends it
 * through _make_request, and picks its result out of the reply's "data" member, falling back to an
 * empty object or a default when that member is missing. Every call runs inside with_lead_in, so
 * any failure, including one thrown here, leaves as a CLIError whose text names the operation that
 * failed.
 */
#include "mivo_cli/api/integrations.hpp"

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"

namespace mivo_cli::api {

namespace {

// Signed-in endpoints carry two headers: the client key under its own header, and the token after
// the bearer prefix and a space.
Headers user_headers(const Credentials& credentials) {
    return {
        {std::string(API_KEY_HEADER), credentials.client_key},
        {std::string(AUTHORIZATION_HEADER), std::string(BEARER_PREFIX) + " " + credentials.token},
    };
}

// The connector name is encoded as one segment, so a name holding "/" cannot reach a different
// path.
std::string connector_path(std::string_view connector) {
    return "/connectors/" + encode_path_segment(connector);
}

std::string integration_path(std::string_view connector, std::string_view user_identifier) {
    return connector_path(connector) + "/integrations/" + encode_path_segment(user_identifier);
}

}  // namespace

std::vector<std::string> IntegrationsAPIClient::get_connectors(std::string_view client_key) {
    return with_lead_in("Failed to get connectors: ", [&] {
        // This endpoint takes the client key as the bearer value, and no user token.
        const Headers headers = {
            {std::string(AUTHORIZATION_HEADER), std::string(BEARER_PREFIX) + " " + std::string(client_key)}};
        const Json reply = _make_request(HTTP_GET, "/connectors", headers);
        std::vector<std::string> names;
        // The connector names are the keys of the reply object, so an empty object gives an empty
        // list.
        for (const auto& [name, value] : reply.items()) names.push_back(name);
        return names;
    });
}

bool IntegrationsAPIClient::check_integration_status(const Credentials& credentials,
                                                     std::string_view connector_name) {
    return with_lead_in("Failed to check integration status: ", [&] {
        const Json reply = _make_request(HTTP_GET, connector_path(connector_name) + "/integration-exists",
                                         user_headers(credentials));
        // A missing "data" member or "has_integration" flag reads as false; otherwise
        // counts_as_true decides.
        const Json data = member_of(reply, "data", Json::object());
        return counts_as_true(member_of(data, "has_integration", false));
    });
}

Json IntegrationsAPIClient::initiate_integration(const Credentials& credentials,
                                                 std::string_view connector_name) {
    return with_lead_in("Failed to initiate integration: ", [&] {
        const Json body = {
            {"callback_url", base_url + connector_path(connector_name) + "/success-authorize-callback"}};
        const Json reply = _make_request(HTTP_POST, connector_path(connector_name) + "/integrations",
                                         user_headers(credentials), body);
        Json url = member_of(member_of(reply, "data", Json::object()), "url", nullptr);
        // Thrown inside with_lead_in, so this text also gets the lead-in placed before it.
        if (!counts_as_true(url)) throw CLIError("Failed to initiate integration.");
        return url;
    });
}

Json IntegrationsAPIClient::remove_integration(const Credentials& credentials,
                                               std::string_view connector_name,
                                               std::string_view user_identifier) {
    return with_lead_in("Failed to remove integration: ", [&] {
        const Json reply = _make_request(HTTP_DELETE, integration_path(connector_name, user_identifier),
                                         user_headers(credentials));
        return member_of(reply, "data", Json::object());
    });
}

IntegrationDetail IntegrationsAPIClient::get_integration_details_by_identifier(
    const Credentials& credentials, std::string_view connector, std::string_view user_identifier) {
    // Both names are escaped with escape_non_json before they go into the error text; the lead-in
    // is built before the request is sent.
    const std::string lead_in = "Failed to get integration for " + escape_non_json(user_identifier) + " in " +
                                escape_non_json(connector) + ": ";
    return with_lead_in(lead_in, [&] {
        const Json reply =
            _make_request(HTTP_GET, integration_path(connector, user_identifier), user_headers(credentials));
        const Json data = member_of(reply, "data", Json::object());
        // Only the value false itself reports a failure; null or 0 do not.
        if (const Json success = member_of(data, "success", nullptr);
            success.is_boolean() && !success.get<bool>()) {
            // The server's "error" member is shown through display_text, or "Unknown error" when
            // the reply has none.
            throw CLIError(display_text(member_of(data, "error", "Unknown error")));
        }
        return IntegrationDetail::from_json(data);
    });
}

Json IntegrationsAPIClient::set_selected_integration(const Credentials& credentials,
                                                     std::string_view connector_name,
                                                     std::string_view user_identifier) {
    return with_lead_in("Failed to update integration selection: ", [&] {
        // The reply's "data" member is returned as it came, or an empty object when there is none.
        const Json reply = _make_request(HTTP_POST, integration_path(connector_name, user_identifier),
                                         user_headers(credentials), Json{{"selected", true}});
        return member_of(reply, "data", Json::object());
    });
}

}  // namespace mivo_cli::api
