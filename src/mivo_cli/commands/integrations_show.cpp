// The show sub-command: the user's integrations of one connector, or one integration in full.
#include <unicode/uchar.h>

#include <string>
#include <utility>

#include "mivo_cli/commands/integration_entry.hpp"
#include "mivo_cli/commands/integrations.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

namespace {

constexpr std::string_view SHOW_LEAD_IN = "Failed to show integration: ";

// True when the text holds a character that is not Unicode White_Space.
bool has_visible_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, pos)))) return true;
    }
    return false;
}

}  // namespace

int IntegrationsCommands::show_integration(const std::string& connector,
                                           const std::optional<std::string>& identifier) {
    return _signed_in(SHOW_LEAD_IN, [&](const api::Credentials& credentials) {
        if (identifier && !identifier->empty()) {
            return _show_specific_integration(credentials, connector, *identifier);
        }
        return _show_connector_integrations(credentials, connector);
    });
}

int IntegrationsCommands::_show_connector_integrations(const api::Credentials& credentials,
                                                       const std::string& connector) {
    const api::MivoUser user_info = users_api_client.get_user_info(credentials);
    // The rows are made as the entries are read: a large list is not kept. Room for a row per entry is only
    // address space until rows fill it.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(user_info.integrations.size());
    for (const Json& entry : user_info.integrations) {
        if (!entry_member_is(entry, "connector", connector)) continue;
        const bool selected = counts_as_true(entry_member(entry, "selected", false));
        const Json* identifier = find_entry_member(entry, "user_identifier");
        // Made in place: a list of two texts would be copied into the row.
        auto& row = rows.emplace_back();
        row.reserve(2);
        row.push_back(identifier != nullptr ? display_text(*identifier) : "N/A");
        row.emplace_back(selected ? "\u2713 Selected" : "Not Selected");
    }
    if (rows.empty()) {
        _show_available_integrations(user_info);
        return fail("No integrations found for connector: " + escape_non_json(connector), EXIT_REQUEST_ERROR);
    }

    print_header("Integrations for " + escape_non_json(connector));
    print_info("Found " + std::to_string(rows.size()) + " integration(s)");
    write_out("\n");
    print_table({std::string(USER_IDENTIFIER_FIELD), "Status"}, std::move(rows));
    return succeed();
}

int IntegrationsCommands::_show_specific_integration(const api::Credentials& credentials,
                                                     const std::string& connector,
                                                     const std::string& identifier) {
    // The account view has a guard of its own, with the same rules as the one around it.
    return _guarded(SHOW_LEAD_IN, [&] {
        const api::IntegrationDetail integration_data =
            integrations_api_client.get_integration_details_by_identifier(credentials, connector, identifier);
        print_header("Account Details: " + escape_non_json(identifier));
        const Json auth_data = _parse_auth_string(integration_data.auth_string);

        std::vector<std::vector<Json>> rows = {
            {"Connector", integration_data.connector},
            {"User Identifier", integration_data.user_identifier},
            {"Selected", integration_data.selected ? "Yes" : "No"},
            {"Auth Scopes", _format_auth_scopes(integration_data.auth_scopes)},
        };
        if (auth_data.is_object()) {
            for (const auto& [key, value] : auth_data.items()) rows.push_back({title_case(key), value});
        } else {
            rows.push_back({"Auth String", counts_as_true(auth_data) ? display_text(auth_data) : "N/A"});
        }
        print_table({"Property", "Value"}, std::move(rows));
        return succeed();
    });
}

Json IntegrationsCommands::_parse_auth_string(const std::string& auth_string) {
    if (auth_string.empty()) return "";
    try {
        return parse_json(auth_string);
    } catch (const JsonParseError&) {
        return auth_string;
    }
}

std::string IntegrationsCommands::_format_auth_scopes(const std::vector<std::string>& auth_scopes) {
    std::string text;
    for (const std::string& scope : auth_scopes) {
        if (!has_visible_character(scope)) continue;
        if (!text.empty()) text += ", ";
        text += scope;
    }
    return text.empty() ? "-" : text;
}

}  // namespace mivo_cli::commands
