// The add sub-command: checks the connector, starts the OAuth flow and hands its URL to the browser.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "mivo_cli/commands/integrations.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/prompts.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/terminal_browser.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

namespace {

// The names are joined with ", ", e.g. {"x", "y"} gives "x, y"; an empty vector gives an empty
// text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

// The steps run in order: validate the connector, warn about an existing integration, start the
// OAuth flow, print its URL, then offer the browser.
int IntegrationsCommands::add_integration(const std::string& connector) {
    return _signed_in("Failed to add integration: ", [&](const api::Credentials& credentials) {
        const std::string shown_connector = escape_non_json(connector);
        print_info("Validating connector...");
        const std::vector<std::string> available_connectors =
            integrations_api_client.get_connectors(credentials.client_key);
        // The match is exact and uses the raw connector; only the escaped form is ever printed.
        if (std::find(available_connectors.begin(), available_connectors.end(), connector) ==
            available_connectors.end()) {
            print_info("Available connectors: " + joined(available_connectors));
            return fail("Connector '" + shown_connector + "' not found.", EXIT_REQUEST_ERROR);
        }

        // An existing integration only triggers a question; declining it ends with success, not an
        // error.
        if (integrations_api_client.check_integration_status(credentials, connector)) {
            print_warning("You already have an integration for '" + shown_connector + "'.");
            if (!confirm_action("Do you want to add another integration?")) {
                return succeed("Operation cancelled by user");
            }
        }

        print_info("Initiating OAuth flow for " + shown_connector + "...");
        const Json auth_url = integrations_api_client.initiate_integration(credentials, connector);
        // The display text is computed once and used both for the printed URL and for the browser.
        const std::string shown_url = display_text(auth_url);
        print_success("OAuth flow initiated for " + shown_connector + "!");
        print_info("Please visit the following URL to complete the integration:");
        write_out("\n");
        print_info("  " + shown_url);
        write_out("\n");
        print_info("After completing the OAuth flow, you can check your integrations with:");
        print_info("  mivo integrations");

        if (confirm_action("Open URL in browser?")) {
            // The URL is on the screen already: a browser that cannot be started is only a warning.
            try {
                // A value that is not a text is no web URL, whatever its display text.
                if (!auth_url.is_string()) throw std::invalid_argument("the URL is not a text");
                terminal::launch_browser(shown_url);
                print_info("URL opened in browser.");
            } catch (const std::exception&) {
                print_warning("Failed to open browser. Please visit the URL manually.");
            }
        }
        // The result is success whether the browser opened, failed or was declined.
        return succeed("Integration initiated successfully");
    });
}

}  // namespace mivo_cli::commands
