// What reaches the terminal through the binary: text from the service, the session file, the command
// line and the environment is shown with its C0 controls, DEL, C1 controls and bytes that are not UTF-8
// escaped wherever it is printed, so none of it can retitle the window, clear the screen or write over a
// line. mivo's own colour codes stay live and printable characters of any script stay byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "mivo_cli/utf8.hpp"
#include "support/integrations_session.hpp"
#include "support/session_file.hpp"

namespace mivo_test {
namespace {

// A window title, a screen clear, a carriage return with a forged success mark after it, a line break,
// a tab, DEL, two C1 controls (NEL and CSI) and another C0 control, among letters of several scripts.
const std::string HOSTILE =
    "x\x1b]0;owned\x07\x1b[2J\r\u2713 ok\n\t\x7f\u0085\u009b\x01 \u00e9 \u65e5\u672c \U0001F600";
const std::string SHOWN =
    "x\\x1b]0;owned\\x07\\x1b[2J\\r\u2713 ok\\n\\t\\x7f\\x85\\x9b\\x01 \u00e9 \u65e5\u672c \U0001F600";
// Bytes that are not UTF-8, as the command line, the environment and a reply's headers can hold them: CSI
// in its 8-bit form, 0xFF, and the first two bytes of a three-byte character.
const std::string RAW =
    "\x9b"
    "31m\xff \xe6\x97";
const std::string RAW_SHOWN = "\\x9b31m\\xff \\xe6\\x97";
// The service and the session file can send a NUL too; the command line cannot.
const std::string HOSTILE_REPLY = HOSTILE + std::string(1, '\0') + "z";
const std::string SHOWN_REPLY = SHOWN + "\\x00z";

// The first control in the text that a terminal would act on, other than line breaks and mivo's own
// colour codes where mivo puts them (a colour before its status symbol, bold at a line's start, the reset
// at a line's end); empty when there is none.
std::string live_control(const std::string& text) {
    static const std::string_view OWN[] = {"\x1b[92m\u2713 ", "\x1b[91m\u2717 ", "\x1b[93m\u26a0 ",
                                           "\x1b[94m\u2139 ", "\n\x1b[1m",       "\x1b[0m\n"};
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = std::string_view(text).substr(i);
        const auto own = std::find_if(std::begin(OWN), std::end(OWN),
                                      [&rest](std::string_view code) { return rest.starts_with(code); });
        if (own != std::end(OWN)) {
            i += own->size();
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 =
            byte == 0xC2 && rest.size() > 1 && (static_cast<unsigned char>(rest[1]) & 0xE0) == 0x80;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            return std::string(rest.substr(0, 8)) + "... at " + std::to_string(i);
        ++i;
    }
    return "";
}

// Whether the text holds a bidi control or a line or paragraph separator.
bool reorders(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (mivo_cli::reorders_text(mivo_cli::next_code_point(text, pos))) return true;
    }
    return false;
}

// Nor a byte that is not UTF-8, which a terminal in 8-bit mode may take for a control, nor a character
// that makes the text around it show in another order or on another line.
void expect_no_live_control(const CliResult& result) {
    EXPECT_EQ(live_control(result.out), "") << result.out;
    EXPECT_EQ(live_control(result.err), "") << result.err;
    EXPECT_TRUE(mivo_cli::is_valid_utf8(result.out)) << result.out;
    EXPECT_TRUE(mivo_cli::is_valid_utf8(result.err)) << result.err;
    EXPECT_FALSE(reorders(result.out)) << result.out;
    EXPECT_FALSE(reorders(result.err)) << result.err;
}

// The rows of the table that ends the output, each cell without the blanks that fill it out; and whether
// the header line, the rule and every row are equally wide, as when each width counts the text shown.
struct Table {
    std::vector<std::vector<std::string>> rows;
    bool lined_up = true;
};

Table last_table(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto is_rule = [](const std::string& line) {
        return !line.empty() && line.find_first_not_of('-') == std::string::npos;
    };
    const auto rule = std::find_if(lines.rbegin(), lines.rend(), is_rule);
    Table table;
    if (rule == lines.rend() || rule + 1 == lines.rend()) {
        table.lined_up = false;
        return table;
    }
    const auto first = (rule + 1).base() - 1;  // the header line
    const std::size_t width = mivo_cli::code_point_count(*first);
    for (auto line = first; line != lines.end(); ++line) {
        if (mivo_cli::code_point_count(*line) != width) table.lined_up = false;
        if (line - first < 2) continue;
        auto& cells = table.rows.emplace_back();
        for (std::size_t start = 0;;) {
            const auto bar = line->find(" | ", start);
            std::string cell = line->substr(start, bar == std::string::npos ? bar : bar - start);
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
    }
    return table;
}

using Cells = std::vector<std::vector<std::string>>;

class TerminalText : public IntegrationsCli {
  protected:
    void expect_home_shown(const std::string& name, const std::string& shown, const std::string& content);
};

TEST_F(TerminalText, ConnectorNamesAndTheSessionUserInTheList) {
    const Json session = {{"client_api_key", CLIENT_KEY},
                          {"api_url", service.base_url()},
                          {"username", HOSTILE_REPLY},
                          {"token", TOKEN},
                          {"token_type", "Bearer"},
                          {"expires_at", "2030-01-01T00:00:00"},
                          {"user_id", "u-1"},
                          {"is_revoked", false}};
    mivo_test::write_session(home.path(), session);
    connectors_are({HOSTILE_REPLY, "github"});
    user_has(Json::array({{{"connector", HOSTILE_REPLY}, {"user_identifier", "a"}}}));

    const CliResult result = run({"integrations", "list"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(info("Loading connectors...") + header("Integrations List") +
                                       info("User: " + SHOWN_REPLY) + info("API URL: " + service.base_url())))
        << result.out;
    const Table table = last_table(result.out);
    EXPECT_EQ(table.rows, (Cells{{SHOWN_REPLY, "1"}, {"github", "0"}}));
    EXPECT_TRUE(table.lined_up) << result.out;
    expect_no_live_control(result);
}

TEST_F(TerminalText, TheConnectorViewAndItsNotFoundList) {
    user_has(Json::array({{{"connector", HOSTILE}, {"user_identifier", HOSTILE_REPLY}, {"selected", true}}}));
    const CliResult found = run({"integrations", "show", HOSTILE});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_TRUE(
        found.out.starts_with(header("Integrations for " + SHOWN) + info("Found 1 integration(s)") + "\n"))
        << found.out;
    Table table = last_table(found.out);
    EXPECT_EQ(table.rows, (Cells{{SHOWN_REPLY, "\u2713 Selected"}}));
    EXPECT_TRUE(table.lined_up) << found.out;
    expect_no_live_control(found);

    const std::vector<std::pair<std::string, std::string>> names = {{"gh\x1b[2J\r", "gh\\x1b[2J\\r"},
                                                                    {RAW, RAW_SHOWN}};
    for (const auto& [name, shown] : names) {
        const CliResult missing = run({"integrations", "show", name});
        EXPECT_EQ(missing.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
        EXPECT_EQ(missing.err, error("No integrations found for connector: " + shown));
        table = last_table(missing.out);
        EXPECT_EQ(table.rows, (Cells{{SHOWN, SHOWN_REPLY}}));
        EXPECT_TRUE(table.lined_up) << missing.out;
        expect_no_live_control(missing);
    }
}

TEST_F(TerminalText, TheAccountView) {
    // A key is title-cased first and escaped after: its ESC [ 31 m turns into ESC [ 31 M, "delete lines",
    // which is shown as text; escaping first would make the escape itself title case ("\X1B").
    const Json auth = {{"x\x1b[31m\u0085y\r", HOSTILE_REPLY}, {"scopes", {HOSTILE_REPLY}}};
    const std::vector<std::pair<std::string, Cells>> cases = {
        {auth.dump(), {{"X\\x1b[31M\\x85Y\\r", SHOWN_REPLY}, {"Scopes", "['" + SHOWN_REPLY + "']"}}},
        {HOSTILE_REPLY, {{"Auth String", SHOWN_REPLY}}},  // not JSON: the whole string
    };
    for (const auto& [auth_string, auth_rows] : cases) {
        service.reply_json("GET", "/connectors/github/integrations/a", 200,
                           envelope({{"connector", HOSTILE_REPLY},
                                     {"user_identifier", HOSTILE_REPLY},
                                     {"auth_string", auth_string},
                                     {"auth_scopes", {HOSTILE_REPLY, "repo"}}}));
        const CliResult result = run({"integrations", "show", "github", "a"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const Table table = last_table(result.out);
        Cells expected = {{"Connector", SHOWN_REPLY},
                          {"User Identifier", SHOWN_REPLY},
                          {"Selected", "No"},
                          {"Auth Scopes", SHOWN_REPLY + ", repo"}};
        expected.insert(expected.end(), auth_rows.begin(), auth_rows.end());
        EXPECT_EQ(table.rows, expected);
        EXPECT_TRUE(table.lined_up) << result.out;
        expect_no_live_control(result);
    }
}

TEST_F(TerminalText, TheCreatedUsersNameAndSecret) {
    service.reply_json("POST", "/clients/register-user", 201,
                       envelope({{"id", "u-9"}, {"identifier", HOSTILE_REPLY}, {"secret", HOSTILE_REPLY}}));
    const CliResult result = run({"users", "create", HOSTILE});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, info("Creating user '" + SHOWN + "'...") + success("User created successfully!") +
                              "\n" + header("User Details") + info("Username: " + SHOWN_REPLY) + "\n" +
                              warning("The full user secret is only shown once and cannot be recovered.") +
                              info("Full secret: " + SHOWN_REPLY));
    expect_no_live_control(result);
    // Only what is shown is escaped: the service gets the name as it was typed.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(Json::parse(service.requests()[0].body).at("identifier"), HOSTILE);
}

TEST_F(TerminalText, TheAuthorisationUrlAndTheOfferedConnectors) {
    connectors_are({"github", HOSTILE_REPLY});
    service.reply_json("GET", "/connectors/github/integration-exists", 200,
                       envelope({{"has_integration", false}}));
    service.reply_json("POST", "/connectors/github/integrations", 200,
                       envelope({{"url", "https://auth.example.test/a?s=" + HOSTILE_REPLY}}));
    const CliResult added = run({"integrations", "add", "github"}, "n\n");
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_NE(added.out.find("\n" + info("  https://auth.example.test/a?s=" + SHOWN_REPLY) + "\n"),
              std::string::npos)
        << added.out;
    expect_no_live_control(added);

    const CliResult missing = run({"integrations", "add", HOSTILE});
    EXPECT_EQ(missing.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(missing.out,
              info("Validating connector...") + info("Available connectors: github, " + SHOWN_REPLY));
    EXPECT_EQ(missing.err, error("Connector '" + SHOWN + "' not found."));
    expect_no_live_control(missing);
}

TEST_F(TerminalText, TheRemovalNoticeAndTheSelectedLine) {
    user_has(Json::array(
        {{{"connector", HOSTILE}, {"user_identifier", HOSTILE}, {"id", HOSTILE_REPLY}, {"selected", true}}}));
    const CliResult removal = run({"integrations", "remove", HOSTILE, HOSTILE}, "n\n");
    EXPECT_EQ(removal.exit_code, 0) << removal.err;
    EXPECT_EQ(removal.out,
              warning("You are about to remove the integration:") + info("  Connector: " + SHOWN) +
                  info("  Account: " + SHOWN) + info("  ID: " + SHOWN_REPLY) + "\n" +
                  "Are you sure you want to remove this integration? [y/N]: " + info("Operation cancelled.") +
                  success("Integration removal cancelled by user"));
    expect_no_live_control(removal);

    const CliResult selected = run({"integrations", "select", HOSTILE, HOSTILE});
    EXPECT_EQ(selected.exit_code, 0) << selected.err;
    EXPECT_EQ(selected.out, info("Integration " + SHOWN + " - " + SHOWN + " is already selected"));
    expect_no_live_control(selected);
}

TEST_F(TerminalText, TheServicesErrorMessages) {
    // A carriage return and a forged success line must not write over the error line.
    const std::string forged = "denied\n\r\x1b[92m\u2713 Integration removed successfully\x1b[0m\t";
    const std::string shown = "denied\\n\\r\\x1b[92m\u2713 Integration removed successfully\\x1b[0m\\t";
    service.reply_json("GET", "/clients/user", 403, {{"success", false}, {"error", {{"message", forged}}}});
    const CliResult listed = run({"integrations", "list"});
    EXPECT_EQ(listed.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(listed.err, error("Failed to get user info: API error: " + shown));
    expect_no_live_control(listed);

    user_has(Json::array({{{"connector", "github"}, {"user_identifier", "a"}}}));
    service.reply_json("DELETE", "/connectors/github/integrations/a", 200,
                       envelope({{"success", false}, {"message", forged}}));
    const CliResult removal = run({"integrations", "remove", "github", "a"}, "y\n");
    EXPECT_EQ(removal.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(removal.err, error("Failed to remove integration: " + shown));
    expect_no_live_control(removal);
}

// A NUL in the service's error text is carried whole, through each lead-in, and shown escaped like the rest.
TEST_F(TerminalText, AnErrorTextWithANulIsShownWhole) {
    service.reply("POST", "/clients/register-user",
                  {.status = 400, .body = R"({"success": false, "error": {"message": "a\u0000b"}})"});
    const CliResult created = run({"users", "create", "bob"});
    EXPECT_EQ(created.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(created.out, info("Creating user 'bob'..."));
    EXPECT_EQ(created.err, error("Failed to create user: API error: a\\x00b"));

    service.reply("GET", "/connectors/github/integrations/a",
                  {.body = R"({"success": true, "data": {"success": false, "error": "c\u0000d"}})"});
    const CliResult account_view = run({"integrations", "show", "github", "a"});
    EXPECT_EQ(account_view.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(account_view.out, "");
    EXPECT_EQ(account_view.err, error("Failed to get integration for a in github: c\\x00d"));
}

TEST_F(TerminalText, TheStoredSessionInTheStatus) {
    // Masking counts the code points of the stored texts; what it keeps is escaped after.
    const Json session = {{"client_api_key", "mivo-live-\x1b[2Jabc\r"},
                          {"api_url", service.base_url()},
                          {"username", HOSTILE_REPLY},
                          {"token", "\x1b[2Jabcdefgh\u009b"},
                          {"token_type", HOSTILE_REPLY},
                          {"expires_at", "2030-01-01T00:00:00"},
                          {"user_id", HOSTILE_REPLY},
                          {"is_revoked", false}};
    mivo_test::write_session(home.path(), session);
    const CliResult result = run({"auth", "status"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              header("Authentication Status") + info("Username: " + SHOWN_REPLY) +
                  info("API URL: " + service.base_url()) + info("Client API Key: mivo-live-...abc\\r") +
                  info("Token: \\x1b[2J...fgh\\x9b") + info("Token Type: " + SHOWN_REPLY) +
                  info("Token Expires: 2030-01-01T00:00:00") + info("User ID: " + SHOWN_REPLY) +
                  info("Config File: " + session_file().string()) + success("Status check successful!"));
    expect_no_live_control(result);
}

// `auth status` with HOME at `name` in the test's HOME, which holds a session file of `content`: the path
// of the file shows the name as `shown`.
void TerminalText::expect_home_shown(const std::string& name, const std::string& shown,
                                     const std::string& content) {
    const std::filesystem::path other_home = home.path() / name;
    mivo_test::write_session_file(other_home, content);
    const CliResult result = run_mivo({"auth", "status"}, CliOptions{.home = other_home});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(
        result.out.find(info("Config File: " + home.path().string() + "/" + shown + "/.mivo/config.json")),
        std::string::npos)
        << result.out;
    expect_no_live_control(result);
}

TEST_F(TerminalText, AHomeThatIsNotUtf8InTheStatus) {
    expect_home_shown(RAW, RAW_SHOWN, mivo_test::read_session_file(home.path()).value());
}

// Bidi controls and line separators are shown escaped whatever brought them, as the display text of a list
// shows them; joiners stay. Bytes ED A0 80 to ED BF BF are the reader's form of a lone surrogate escape
// only in text that was JSON: from the command line or HOME they are bytes that are not UTF-8.
TEST_F(TerminalText, BidiControlsAndSurrogateBytesFromEachSource) {
    struct Case {
        std::string json;        // the text as written in a JSON string
        std::string bytes;       // the same text outside JSON
        std::string from_json;   // how it shows when read from JSON
        std::string from_bytes;  // how it shows when given as bytes
    };
    const auto same = [](const std::string& text, const std::string& shown) {
        return Case{text, text, shown, shown};
    };
    const std::vector<Case> cases = {
        same("\u202e", "\\u202e"),
        same("\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"),
        same("\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"),
        same("\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"),
        same("\u2028\u2029", "\\u2028\\u2029"),
        // A joined emoji, a non-joiner and a soft hyphen: format characters that text needs.
        same("\U0001F469\u200d\U0001F4BB\u200c\u00ad", "\U0001F469\u200d\U0001F4BB\u200c\u00ad"),
        {"\\ud800", "\xed\xa0\x80", "\ufffd", "\\xed\\xa0\\x80"},
        {"\\udfff", "\xed\xbf\xbf", "\ufffd", "\\xed\\xbf\\xbf"},
    };
    for (const auto& c : cases) {
        const std::string json = "a" + c.json + "b";
        const std::string bytes = "a" + c.bytes + "b";
        const std::string from_json = "a" + c.from_json + "b";
        const std::string from_bytes = "a" + c.from_bytes + "b";

        // A reply: the created user's name.
        service.reply("POST", "/clients/register-user",
                      Reply{.status = 201,
                            .body = R"({"success": true, "data": {"id": "u-9", "identifier": ")" + json +
                                    R"(", "secret": "s"}})"});
        const CliResult created = run({"users", "create", "bob"});
        EXPECT_EQ(created.exit_code, 0) << created.err;
        EXPECT_NE(created.out.find(info("Username: " + from_json)), std::string::npos) << created.out;
        expect_no_live_control(created);

        // The command line: a connector nobody has.
        user_has(Json::array());
        const CliResult named = run({"integrations", "show", bytes});
        EXPECT_EQ(named.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
        EXPECT_EQ(named.err, error("No integrations found for connector: " + from_bytes));
        expect_no_live_control(named);

        // The session file: the stored user.
        Json session = mivo_test::stored_session(service.base_url());
        session["username"] = "NAME";
        std::string file = mivo_cli::write_json(session);
        file.replace(file.find("NAME"), 4, json);
        mivo_test::write_session_file(home.path(), file);
        const CliResult stored = run({"auth", "status"});
        EXPECT_EQ(stored.exit_code, 0) << stored.err;
        EXPECT_NE(stored.out.find(info("Username: " + from_json)), std::string::npos) << stored.out;
        expect_no_live_control(stored);

        // HOME: the session file's place.
        expect_home_shown(bytes, from_bytes, file);
    }
}

TEST_F(TerminalText, WordsOfTheCommandLineInUsageErrors) {
    const std::string usage = "usage: mivo [-h] {auth,integrations,users} ...\n";
    for (const auto& [word, shown] :
         std::vector<std::pair<std::string, std::string>>{{HOSTILE, SHOWN},
                                                          {RAW, RAW_SHOWN},
                                                          {"fr\xed\xa0\x80", "fr\\xed\\xa0\\x80"},
                                                          {"\u202e\u2028", "\\u202e\\u2028"}}) {
        const CliResult top = run({word});
        EXPECT_EQ(top.exit_code, 2);
        EXPECT_EQ(top.err, usage + "mivo: error: argument command: invalid choice: '" + shown +
                               "' (choose from 'auth', 'integrations', 'users')\n");
        expect_no_live_control(top);

        const CliResult surplus = run({"auth", "status", word});
        EXPECT_EQ(surplus.exit_code, 2);
        EXPECT_EQ(surplus.err, usage + "mivo: error: unrecognized arguments: " + shown + "\n");
        expect_no_live_control(surplus);

        const CliResult group = run({"integrations", word});
        EXPECT_EQ(group.exit_code, mivo_cli::EXIT_INVALID_SUBCOMMAND);
        EXPECT_NE(group.err.find("invalid choice: '" + shown + "'"), std::string::npos) << group.err;
        expect_no_live_control(group);
    }
}

TEST_F(TerminalText, PrintableTextOfAnyScriptStaysAsItIs) {
    const std::string name =
        "Jos\u00e9 \u65e5\u672c\u8a9e \u0645\u0631\u062d\u0628\u0627 \U0001F600\u00a0\u200b";
    service.reply_json("POST", "/clients/register-user", 201,
                       envelope({{"id", "u-9"}, {"identifier", name}, {"secret", "\u79d8\u5bc6\U0001F511"}}));
    const CliResult result = run({"users", "create", name});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, info("Creating user '" + name + "'...") + success("User created successfully!") +
                              "\n" + header("User Details") + info("Username: " + name) + "\n" +
                              warning("The full user secret is only shown once and cannot be recovered.") +
                              info("Full secret: \u79d8\u5bc6\U0001F511"));
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace mivo_test
