// The README's table of exit codes, row by row, through the binary: each way of ending that the table
// names, with the code it gives and a line that shows it ended that way.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/integrations_session.hpp"
#include "support/session_file.hpp"
#include "support/sockets.hpp"

namespace mivo_test {
namespace {

using namespace std::chrono_literals;

// Sets the session file before a row runs: a valid one for the fake service, one removed by
// sign_out(), one holding only "{", or one whose address is a port that refuses connections.
enum class Session { signed_in, signed_out, damaged, unreachable };

// The defaults make a bare row a signed-in run with no options, checked only for its code and for
// `shows` appearing somewhere in standard output or error.
struct Row {
    int code;
    std::vector<std::string> args;  // "URL" stands for the service's address
    std::string shows;              // a text of standard output or error
    Session session = Session::signed_in;
    CliOptions options{};
    std::optional<std::string> err{};  // when set, all of standard error
};

class ExitCodes : public IntegrationsCli {
  protected:
    // github on offer; one integration of it, octo, whose removal the service does not confirm and whose
    // selection it keeps waiting.
    void SetUp() override {
        IntegrationsCli::SetUp();
        user_has(Json::array({{{"connector", "github"}, {"user_identifier", "octo"}, {"id", "int-1"}}}));
        connectors_are({"github"});
        has_integration(false);
        reply_oauth_start();
        // A 200 whose body says success false with message "locked" is what the remove row
        // answering "y" expects to end with code 5 and "Failed to remove integration: locked".
        service.reply_json("DELETE", "/connectors/github/integrations/octo", 200,
                           envelope({{"success", false}, {"message", "locked"}}));
        // The 20 s delay keeps the select request waiting, so the select row is interrupted 200 ms
        // after "Selecting integration..." and before any answer.
        service.reply("POST", "/connectors/github/integrations/octo",
                      {.body = envelope({}).dump(), .delay = 20s});
        // This 401 sends the login row with the secret "wrong" to code 2, "Authentication failed".
        service.reply_json("POST", "/clients/oauth-token", 401, {{"detail", "Invalid credentials"}});
        // This 500 sends `users create bob` to code 5, "Failed to create user".
        service.reply_json("POST", "/clients/register-user", 500, {{"detail", "down"}});
    }
};

TEST_F(ExitCodes, EachRowOfTheReadmeTable) {
    // Input stays open, so the run is still waiting at "[y/N]: " when it is interrupted. The rows
    // using this expect code 0, since an interrupt at a question counts as no.
    const CliOptions at_question{.interrupt_when = "[y/N]: ", .keep_input_open = true};
    const std::vector<Row> rows = {
        {0, {"auth", "status"}, "Status check successful"},
        {0, {"-h"}, "usage: mivo", Session::signed_out},
        {0,
         {"integrations", "remove", "github", "octo"},
         "removal cancelled",
         Session::signed_in,
         {.input = "n\n"}},
        {0,
         {"integrations", "remove", "github", "octo"},
         "removal cancelled",
         Session::signed_in,
         at_question},
        {0, {"integrations", "add", "github"}, "Integration initiated", Session::signed_in, at_question},

        {1,
         {"integrations", "select", "github", "octo"},
         "Operation cancelled by user",
         Session::signed_in,
         {.interrupt_when = "Selecting integration...", .interrupt_delay = 200ms}},
        {1,
         {"auth", "login", "--api-url", "URL"},
         "Login failed: EOF when reading a line",
         Session::signed_out},
        {1, {"auth", "status"}, "Invalid configuration file", Session::damaged},
        {1,
         {"auth", "status"},
         "",
         Session::signed_in,
         {.output_file = "/dev/full"},
         error("Failed to write to standard output: No space left on device")},
        {1, {"integrations", "select", "github", "nobody"}, "Integration not found"},

        {2, {"integrations"}, "Not authenticated", Session::signed_out},
        {2, {"users"}, "Not authenticated", Session::signed_out},
        {2,
         {"auth", "login", "--api-url", "URL", "mivo-live-0123456789abcdef", "alice", "wrong"},
         "Authentication failed",
         Session::signed_out},
        {2,
         {"auth", "login", "--api-url", "URL"},
         "Authentication failed: Operation cancelled by user",
         Session::signed_out,
         {.interrupt_when = "Client API Key: ", .keep_input_open = true}},
        {2, {"frobnicate"}, "invalid choice", Session::signed_out},
        {2, {"-v", "auth", "login"}, "unrecognized arguments: -v", Session::signed_out},

        {3, {}, "usage: mivo", Session::signed_out},
        {3, {"auth"}, "usage: mivo auth", Session::signed_out},
        {3, {"auth", "frobnicate"}, "usage: mivo auth"},
        {3, {"users"}, "usage: mivo users"},

        {5, {"users", "create", "bob"}, "Failed to create user"},
        {5, {"integrations"}, "Failed to get user info", Session::unreachable},
        {5, {"integrations", "add", "gitlab"}, "Connector 'gitlab' not found"},
        {5, {"integrations", "show", "gitlab"}, "No integrations found for connector: gitlab"},
        {5, {"integrations", "remove", "github", "nobody"}, "Integration not found"},
        {5,
         {"integrations", "remove", "github", "octo"},
         "Failed to remove integration: locked",
         Session::signed_in,
         {.input = "y\n"}},
    };
    // One refused port serves every unreachable row and outlives the whole loop.
    const RefusedPort unreachable;
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        for (auto& arg : args) {
            // The table keeps "URL" as written, and only this copy gets the live address, whose
            // port differs from run to run.
            if (arg == "URL") arg = service.base_url();
        }
        // Each row writes its own session state before running, so no row depends on what an
        // earlier row left behind.
        switch (row.session) {
            case Session::signed_in:
                write_session(service.base_url());
                break;
            case Session::signed_out:
                sign_out();
                break;
            case Session::damaged:
                write_session_file(home.path(), "{");
                break;
            case Session::unreachable:
                write_session(unreachable.base_url());
                break;
        }
        const CliResult result = run(args, row.options);
        std::string command = "mivo";
        // The trace is built from row.args, with "URL" unreplaced, so a failure names the row as
        // it stands in the table.
        for (const auto& arg : row.args) command += " " + arg;
        SCOPED_TRACE(command);
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_FALSE(result.timed_out);
        // For the /dev/full row `shows` is empty, and find("") returns 0, which always matches.
        // That row is checked by its exact standard error below instead.
        EXPECT_NE((result.out + result.err).find(row.shows), std::string::npos) << result.out << result.err;
        // Only rows that set `err` check standard error as a whole. The rest need just the
        // substring match above.
        if (row.err) {
            EXPECT_EQ(result.err, *row.err);
        }
    }
}

}  // namespace
}  // namespace mivo_test
