// The remove and select sub-commands, which act on one integration entry of the user, and the list of
// all entries that they (and show) print when the named one is not there.
#include <optional>
#include <string>
#include <utility>

#include "mivo_cli/api/base.hpp"
#include "mivo_cli/commands/integration_entry.hpp"
#include "mivo_cli/commands/integrations.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/prompts.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::commands {

namespace {

// The first entry of that connector and account, compared as exact texts; nothing when there is none.
std::optional<Json> find_entry(const api::MivoUser& user_info, const std::string& connector,
                               const std::string& account) {
    // The first matching entry wins, and later duplicates are ignored. The match is returned by
    // value, so it stays valid after user_info is gone.
    for (Json entry : user_info.integrations) {
        if (entry_member_is(entry, "connector", connector) &&
            entry_member_is(entry, "user_identifier", account)) {
            return entry;
        }
    }
    return std::nullopt;
}

// The service's verdict on a removal or selection; throws when the result is not an object.
bool confirmed(const Json& result) { return counts_as_true(api::member_of(result, "success", nullptr)); }

std::string failure_message(const Json& result) {
    // The service's message member, or "Unknown error" when it is absent, is used as the failure
    // text.
    return display_text(api::member_of(result, "message", "Unknown error"));
}

// The connector and account as the command line gave them, for the lines that name them.
std::string named(const std::string& connector, const std::string& account) {
    // The result has the form "connector - account", e.g. "github - bob".
    return escape_non_json(connector) + " - " + escape_non_json(account);
}

}  // namespace

// The user confirms before the request is sent; declining is a successful exit.
int IntegrationsCommands::remove_integration(const std::string& connector, const std::string& account) {
    return _on_entry(
        "Failed to remove integration: ", connector, account, MissingEntry::ListThenFail,
        [&](const api::Credentials& credentials, const Json& target) {
            print_warning("You are about to remove the integration:");
            print_info("  Connector: " + escape_non_json(connector));
            print_info("  Account: " + escape_non_json(account));
            // The entry's id is shown, or N/A when the entry has none.
            print_info("  ID: " + display_text(entry_member(target, "id", "N/A")));
            write_out("\n");
            if (!confirm_action("Are you sure you want to remove this integration?")) {
                print_info("Operation cancelled.");
                return succeed("Integration removal cancelled by user");
            }

            print_info("Removing integration...");
            // The request carries the connector and account from the command line, which equal the
            // entry's members because find_entry matched them exactly.
            const Json result = integrations_api_client.remove_integration(credentials, connector, account);
            if (confirmed(result)) {
                terminal::note_done("Integration " + named(connector, account) + " was removed");
                return succeed("Integration removed successfully: " + named(connector, account));
            }
            // The removal failed when the result's success member is absent or does not count as
            // true; the service's message is then reported with EXIT_REQUEST_ERROR.
            return fail("Failed to remove integration: " + failure_message(result), EXIT_REQUEST_ERROR);
        });
}

int IntegrationsCommands::select_integration(const std::string& connector, const std::string& account) {
    return _on_entry(
        "Failed to select integration: ", connector, account, MissingEntry::ErrorThenList,
        [&](const api::Credentials& credentials, const Json& target) {
            // A missing "selected" member counts as not selected, so the request is sent.
            if (counts_as_true(entry_member(target, "selected", false))) {
                print_info("Integration " + named(connector, account) + " is already selected");
                // An already selected entry sends no request and still succeeds.
                return succeed();
            }

            print_info("Selecting integration...");
            const Json result =
                integrations_api_client.set_selected_integration(credentials, connector, account);
            if (confirmed(result)) {
                terminal::note_done("Integration " + named(connector, account) + " was selected");
                return succeed("Integration selected successfully: " + named(connector, account));
            }
            return fail("Failed to select integration: " + failure_message(result), EXIT_REQUEST_ERROR);
        });
}

int IntegrationsCommands::_on_entry(std::string_view lead_in, const std::string& connector,
                                    const std::string& account, MissingEntry missing, const EntryAct& act) {
    // The user info is fetched once and serves both the lookup and the list printed on a miss.
    return _signed_in(lead_in, [&](const api::Credentials& credentials) {
        const api::MivoUser user_info = users_api_client.get_user_info(credentials);
        if (const auto target = find_entry(user_info, connector, account)) return act(credentials, *target);
        const std::string message = "Integration not found: " + escape_non_json(connector) +
                                    " with account " + escape_non_json(account);
        // The two modes differ only in order and exit code. For example, `remove github bob`
        // without that entry prints the table, then the error, and exits with EXIT_REQUEST_ERROR;
        // `select github bob` prints the error first, then the table, and exits with
        // EXIT_GENERAL_ERROR.
        if (missing == MissingEntry::ErrorThenList) {
            print_error(message);
            return _show_available_integrations(user_info);
        }
        _show_available_integrations(user_info);
        return fail(message, EXIT_REQUEST_ERROR);
    });
}

int IntegrationsCommands::_show_available_integrations(const api::MivoUser& user_info) {
    print_header("Existing integrations:");
    write_out("\n");
    std::vector<std::vector<Json>> rows;
    for (const Json& entry : user_info.integrations) {
        // Every entry gives one row; a member it lacks, or an entry that is not an object, shows
        // as null.
        rows.push_back({entry_member(entry, "connector"), entry_member(entry, "user_identifier")});
    }
    print_table({std::string(CONNECTOR_FIELD), std::string(USER_IDENTIFIER_FIELD)}, std::move(rows));
    // The fixed code lets the select miss path return this call's result directly.
    return EXIT_GENERAL_ERROR;
}

}  // namespace mivo_cli::commands
