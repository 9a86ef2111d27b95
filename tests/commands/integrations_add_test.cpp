// `mivo integrations add`, each behaviour run both in this process and as the built binary: the connector
// check, the question about an existing integration, the OAuth start, the URL block and the hand-off to the
// browser.
#include <gtest/gtest.h>

#include "support/browser.hpp"
#include "support/integrations_session.hpp"
#include "support/sockets.hpp"

namespace mivo_test {
namespace {

// Fixture for `integrations add`. MIVO_EVERY_RUNNER at the end of the file instantiates every
// TEST_P below once per runner, so each expectation has to hold both in this process and in the
// built binary.
class IntegrationsAdd : public IntegrationsEveryRunner {
  protected:
    // A replaced reply takes effect once the one before has been sent, so each test scripts the
    // integration-exists reply itself.
    void SetUp() override {
        // The base set-up runs first so that the OAuth-start reply scripted next joins what it
        // prepares. After that, a test only has to script the integration-exists reply through
        // offer_github or has_integration.
        IntegrationsEveryRunner::SetUp();
        // Scripts the OAuth start for every test in this fixture; later tests compare against
        // url_block(), which is built around AUTH_URL.
        reply_oauth_start();
    }

    // `integrations add github` answered yes to the browser, against a service of its own (a replaced reply
    // would only take effect once the one before was sent) whose OAuth start replies with this url.
    CliResult add_with_browser(const Json& url, const RecordingBrowser& browser) {
        // Each call gets a fresh service with all three replies set before any request goes out. A
        // url scripted for one case therefore never answers the run of the next case, and the
        // fixture's shared service sees none of these requests.
        FakeService starting;
        // Points the CLI session at this service's base URL, so the run below talks only to
        // `starting`.
        write_session(starting.base_url());
        // The connector list is a JSON object keyed by connector name. "github" has to be a key
        // here, or the run stops at the connector check before any OAuth start.
        starting.reply_json("GET", "/connectors", 200, {{"github", Json::object()}});
        // has_integration false means the first question is never asked. The only prompt left is
        // the browser question, and the "y\n" input below answers it.
        starting.reply_json("GET", "/connectors/github/integration-exists", 200,
                            envelope({{"has_integration", false}}));
        // Written by mivo's writer, which keeps a lone surrogate as its escape.
        starting.reply("POST", "/connectors/github/integrations",
                       Reply{.status = 200, .body = mivo_cli::write_json(envelope({{"url", url}}))});
        // "y\n" accepts the browser question. BROWSER names the recording browser, so an accepted
        // URL launches it and its arguments can be read back with wait().
        return mivo({"integrations", "add", "github"}, "y\n", {{"BROWSER", browser.command()}});
    }

    // The three requests of a complete run, in the order they must be sent: connector list,
    // existence check, OAuth start.
    const std::vector<std::string> all_three = {"GET /connectors",
                                                "GET /connectors/github/integration-exists",
                                                "POST /connectors/github/integrations"};
};

// "n\n" declines the browser question. The run still has to print the URL block and end in
// success.
TEST_P(IntegrationsAdd, StartsTheOAuthFlowAndShowsTheUrl) {
    offer_github(false);
    const CliResult result = mivo({"integrations", "add", "github"}, "n\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              info("Validating connector...") + url_block() + success("Integration initiated successfully"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sent(), all_three);
    const auto requests = service.requests();
    // requests[2] is the OAuth start. Its body holds only callback_url, made of the service's own
    // base URL plus "/connectors/github/success-authorize-callback".
    EXPECT_EQ(Json::parse(requests[2].body),
              (Json{{"callback_url", service.base_url() + "/connectors/github/success-authorize-callback"}}));
    // Starts at 1 because requests 1 and 2 carry the client key and the user's bearer token.
    // Request 0, GET /connectors, is skipped: the list tests show it carries the client key as its
    // bearer and no x-api-key.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(requests[i].header("x-api-key"), CLIENT_KEY);
        EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + TOKEN);
    }
}

// The offered names are matched exactly: a different letter case, a trailing space, or an empty
// offer list all end with EXIT_REQUEST_ERROR.
TEST_P(IntegrationsAdd, AConnectorThatIsNotOfferedEndsWith5) {
    struct Case {
        std::vector<std::string> connectors;
        std::string connector;
        std::string offered;
    };
    // Each case gives the names offered, the name asked for, and the comma-joined list the CLI
    // prints. An empty offer leaves nothing after "Available connectors: ".
    const std::vector<Case> cases = {
        {{"github", "slack"}, "GitHub", "github, slack"},  // letter case counts
        {{"github", "slack"}, "github ", "github, slack"},
        {{}, "github", ""},
    };
    for (const auto& c : cases) {
        // Each case has its own service, so requests().size() counts only that case's traffic.
        FakeService offering;
        write_session(offering.base_url());
        Json reply = Json::object();
        for (const auto& name : c.connectors) reply[name] = Json::object();
        offering.reply_json("GET", "/connectors", 200, reply);
        // Two yes answers are supplied so the run cannot stop for lack of input; it must end
        // before either question is asked.
        const CliResult result = mivo({"integrations", "add", c.connector}, "y\ny\n");
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << c.connector;
        EXPECT_EQ(result.out, info("Validating connector...") + info("Available connectors: " + c.offered));
        EXPECT_EQ(result.err, error("Connector '" + c.connector + "' not found."));
        // Exactly one request, the connector list, is sent. Neither the existence check nor the
        // OAuth start may follow a name that is not offered.
        EXPECT_EQ(offering.requests().size(), 1u) << c.connector;
    }
}

// Answers to the existing-integration question are trimmed and read without regard to case. "y" or
// "yes" goes on; an empty line, "n", "no" or any other text such as "yess" cancels, and cancelling
// still exits 0 with nothing on stderr.
TEST_P(IntegrationsAdd, AnExistingIntegrationAsksBeforeStartingAnother) {
    struct Case {
        std::string input;
        bool goes_on;
    };
    // In the go-on cases the second line, "n\n", declines the browser question that follows the
    // URL block.
    const std::vector<Case> cases = {
        {"y\nn\n", true}, {"YES\nn\n", true}, {" Yes \nn\n", true}, {"\n", false},
        {"n\n", false},   {"no\n", false},    {"yess\n", false},
    };
    offer_github(true);
    const std::string asked = info("Validating connector...") +
                              warning("You already have an integration for 'github'.") +
                              "Do you want to add another integration? [y/N]: ";
    for (const auto& c : cases) {
        // The fixture's service keeps its log across cases, so request counts are taken relative
        // to this starting point.
        const std::size_t before = service.requests().size();
        const CliResult result = mivo({"integrations", "add", "github"}, c.input);
        EXPECT_EQ(result.exit_code, 0) << c.input;
        EXPECT_EQ(result.err, "") << c.input;
        if (c.goes_on) {
            EXPECT_EQ(result.out, asked + url_block() + success("Integration initiated successfully"))
                << c.input;
            // Three more requests when the user goes on: list, existence check and OAuth start.
            // Cancelling adds only two.
            EXPECT_EQ(service.requests().size(), before + 3) << c.input;
        } else {
            EXPECT_EQ(result.out, asked + success("Operation cancelled by user")) << c.input;
            EXPECT_EQ(service.requests().size(), before + 2) << c.input;  // no OAuth start
        }
    }
}

// Empty input means stdin ends at the first question read. At the browser question the URL block
// has already been printed and the run exits with EXIT_GENERAL_ERROR. Only the error prefix is
// compared because the text after it is not fixed.
TEST_P(IntegrationsAdd, EndOfInputAtAQuestionIsAGeneralError) {
    offer_github(false);
    const CliResult at_browser_question = mivo({"integrations", "add", "github"}, "");
    EXPECT_EQ(at_browser_question.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(at_browser_question.out, info("Validating connector...") + url_block());
    EXPECT_TRUE(at_browser_question.err.starts_with("\x1b[91m\u2717 Failed to add integration: "))
        << at_browser_question.err;

    // With an existing integration, the first question comes before the OAuth start. Since the
    // last request sent is the existence check, end of input there stops the run before the POST
    // goes out.
    has_integration(true);
    const CliResult at_first_question = mivo({"integrations", "add", "github"}, "");
    EXPECT_EQ(at_first_question.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_TRUE(at_first_question.err.starts_with("\x1b[91m\u2717 Failed to add integration: "));
    EXPECT_EQ(sent().back(), "GET /connectors/github/integration-exists");
}

// BROWSER may carry options after the program. The URL is passed as one more argument, so the
// recorded argument list is "--new-tab" followed by AUTH_URL, with nothing split or quoted.
TEST_P(IntegrationsAdd, HandsTheUrlToTheBrowserAsOneArgument) {
    offer_github(false);
    const RecordingBrowser browser;
    const CliResult result =
        mivo({"integrations", "add", "github"}, "y\n", {{"BROWSER", browser.command() + " --new-tab"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, info("Validating connector...") + url_block() + info("URL opened in browser.") +
                              success("Integration initiated successfully"));
    // If the browser never ran, ASSERT_TRUE ends the test before the record is dereferenced.
    const auto record = browser.wait();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"--new-tab", AUTH_URL}));
}

// A path inside the test home that does not exist. A browser that fails to launch only turns the
// result line into a warning on stdout; the exit stays 0 and stderr stays empty.
TEST_P(IntegrationsAdd, ABrowserThatCannotStartIsOnlyAWarning) {
    offer_github(false);
    const CliResult result = mivo({"integrations", "add", "github"}, "y\n",
                                  {{"BROWSER", (home.path() / "no-such-browser").string()}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, info("Validating connector...") + url_block() +
                              warning("Failed to open browser. Please visit the URL manually.") +
                              success("Integration initiated successfully"));
    EXPECT_EQ(result.err, "");
}

// Every URL is served as the OAuth start's reply, and the line after the browser question shows
// whether the CLI accepted it.
TEST_P(IntegrationsAdd, OnlyAnAbsoluteHttpUrlReachesTheBrowser) {
    struct Case {
        std::string url;
        bool opened;
    };
    // Rejected cases cover option-like text, schemes other than http or https, relative or
    // schemeless text, empty or missing hosts, spaces, controls, bytes that are not UTF-8, and a
    // leading space. Accepted cases cover an upper-case scheme and host, a port with query and
    // fragment, a bracketed IPv6 host, userinfo with a host, and non-ASCII or shell characters,
    // which reach the browser unchanged.
    const std::vector<Case> cases = {
        {"--gpu-launcher=/usr/bin/id", false},
        {"-e", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/etc/passwd", false},
        {"auth.example.test/authorize", false},
        {"ftp://auth.example.test/", false},
        {"http:auth.example.test", false},
        {"https://", false},
        {"https:///authorize", false},
        {"https://user@/authorize", false},
        {"https://:443/authorize", false},
        {"https://[]/authorize", false},
        {"https://auth.example.test/a b", false},
        {"https://auth.example.test/a\tb", false},
        {"https://auth.example.test/\x1b[2J", false},
        {"https://auth.example.test/a\x7f", false},
        {"https://auth.example.test/\u0085", false},
        {"https://auth.example.test/\u00a0", false},
        {"https://auth.example.test/\xed\xa0\x80", false},  // a lone surrogate escape, which is not UTF-8
        {" https://auth.example.test/", false},
        // Bidi controls and line separators, which make an address show as another's; no IRI holds them.
        {"https://evil.example/\u202emoc.elgoog.stnuocca//:sptth", false},
        {"https://auth.example.test/\u2067a\u2069", false},
        {"https://auth.example.test/a\u200fb", false},
        {"https://auth.example.test/a\u061cb", false},
        {"https://auth.example.test/a\u2029b", false},
        {"https://auth.example.test/\U0001F469\u200d\U0001F4BB", true},  // a joiner is no control
        {"HTTPS://Auth.Example.Test/authorize", true},
        {"http://127.0.0.1:8080/callback?code=1#done", true},
        {"https://[::1]:8443/authorize", true},
        {"https://user@auth.example.test", true},
        {"https://auth.example.test/caf\u00e9?q=$(id)'`id`", true},
    };
    for (const auto& c : cases) {
        // A new recording browser per case, so a record left by one case cannot satisfy the next.
        const RecordingBrowser browser;
        const CliResult result = add_with_browser(c.url, browser);
        EXPECT_EQ(result.exit_code, 0) << c.url;
        EXPECT_EQ(result.err, "") << c.url;
        const std::string browser_line =
            c.opened ? info("URL opened in browser.")
                     : warning("Failed to open browser. Please visit the URL manually.");
        // The URL block shows each URL in its own way, so only the tail of the output is compared:
        // the browser question, then the accepted or warning line, then the success line.
        EXPECT_TRUE(result.out.ends_with("Open URL in browser? [y/N]: " + browser_line +
                                         success("Integration initiated successfully")))
            << c.url << "\n"
            << result.out;
        if (c.opened) {
            const auto record = browser.wait();
            ASSERT_TRUE(record) << c.url;
            // An accepted URL reaches the browser byte for byte as its only argument.
            EXPECT_EQ(record->args, std::vector<std::string>{c.url});
        } else {
            // For a rejected URL the test waits 200 ms for a launch that must not happen.
            EXPECT_FALSE(browser.wait(std::chrono::milliseconds(200))) << c.url;
        }
    }
}

// The flow fails only on a url that counts as false; any other value is shown by its display text, and
// only a text can be a web URL, so nothing else reaches the browser.
TEST_P(IntegrationsAdd, AUrlThatIsNotTextIsShownButNeverOpened) {
    // Case holds the url value put in the reply and the text expected where AUTH_URL stood in the
    // URL block.
    struct Case {
        Json url;
        std::string shown;  // empty: the flow fails
    };
    // Non-zero numbers, true, and non-empty arrays or objects are shown in the form given, such as
    // True, ['a'] or {'url': ...}, even when they hold a valid URL. Zero, 0.0, false, null, the
    // empty string, and empty arrays or objects fail the flow.
    const std::vector<Case> cases = {
        {42, "42"},
        {true, "True"},
        {1.5, "1.5"},
        {Json::array({"a"}), "['a']"},
        {Json::array({"https://auth.example.test/"}), "['https://auth.example.test/']"},
        {{{"url", "https://auth.example.test/"}}, "{'url': 'https://auth.example.test/'}"},
        {0, ""},
        {0.0, ""},
        {false, ""},
        {nullptr, ""},
        {"", ""},
        {Json::array(), ""},
        {Json::object(), ""},
    };
    for (const auto& c : cases) {
        // Tags every failure in this iteration with the dumped url value.
        SCOPED_TRACE(c.url.dump());
        const RecordingBrowser browser;
        const CliResult result = add_with_browser(c.url, browser);
        if (c.shown.empty()) {
            EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
            EXPECT_EQ(result.out,
                      info("Validating connector...") + info("Initiating OAuth flow for github..."));
            // The phrase after the error prefix repeats the prefix's own words, so the whole line
            // is compared literally.
            EXPECT_EQ(result.err, error("Failed to initiate integration: Failed to initiate integration."));
            continue;
        }
        // Replaces the first AUTH_URL in the standard block with the display text. For 42, the
        // expected block shows "42" where the URL stood.
        std::string block = url_block();
        block.replace(block.find(AUTH_URL), AUTH_URL.size(), c.shown);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, info("Validating connector...") + block +
                                  warning("Failed to open browser. Please visit the URL manually.") +
                                  success("Integration initiated successfully"));
        EXPECT_EQ(result.err, "");
        // A value that is not text must not launch the browser, even though the user answered yes.
        EXPECT_FALSE(browser.wait(std::chrono::milliseconds(200)));
    }
}

// Each case makes one of the three requests fail. The run has to stop right there with
// EXIT_REQUEST_ERROR and print only the lines that came before. A POST answered 200 with an empty
// url fails the same way as an HTTP error.
TEST_P(IntegrationsAdd, AFailedRequestEndsWith5AndStopsTheFlow) {
    struct Case {
        std::string method, path;
        int status;
        Json reply;
        std::string out;
        std::string err;
    };
    // An error body: success false plus error.message. The message shows up after "API error: ".
    const Json down = {{"success", false}, {"error", {{"message", "down"}}}};
    const std::string checking = info("Validating connector...");
    const std::vector<Case> cases = {
        {"GET", "/connectors", 503, down, checking, "Failed to get connectors: API error: down"},
        {"GET", "/connectors/github/integration-exists", 500, down, checking,
         "Failed to check integration status: API error: down"},
        {"POST", "/connectors/github/integrations", 200, envelope({{"url", ""}}),
         checking + info("Initiating OAuth flow for github..."),
         "Failed to initiate integration: Failed to initiate integration."},
    };
    for (const auto& c : cases) {
        FakeService failing;
        write_session(failing.base_url());
        // Scripts every route. Only the route named by the case gets the case's status and reply;
        // the others answer 200 with the normal reply, so the failure is confined to one step.
        const auto script = [&](const std::string& method, const std::string& path, const Json& reply) {
            if (method == c.method && path == c.path) {
                failing.reply_json(method, path, c.status, c.reply);
            } else {
                failing.reply_json(method, path, 200, reply);
            }
        };
        script("GET", "/connectors", {{"github", Json::object()}});
        script("GET", "/connectors/github/integration-exists", envelope({{"has_integration", false}}));
        script("POST", "/connectors/github/integrations", envelope({{"url", AUTH_URL}}));
        // "y\n" is never read, because each failure comes before any question.
        const CliResult result = mivo({"integrations", "add", "github"}, "y\n");
        EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << c.path;
        EXPECT_EQ(result.out, c.out) << c.path;
        EXPECT_EQ(result.err, error(c.err)) << c.path;
        // The failing request is the last one the service saw, so nothing was sent after it.
        EXPECT_EQ(failing.requests().back().path, c.path) << c.path;
    }
}

// A name with a space, a slash, a percent sign, a non-ASCII letter and an at sign. It is encoded
// as %20, %2F, %25 and %C3%A9 (the letter's UTF-8 bytes), while the @ is kept. The encoded form is
// used in both paths and in the callback URL; the printed message uses the raw name.
TEST_P(IntegrationsAdd, TheConnectorNameIsPercentEncodedInPathsAndCallback) {
    const std::string name = "my app/x%\u00e9@";
    const std::string encoded = "my%20app%2Fx%25%C3%A9@";
    // The raw name is offered, and the replies below are set on the encoded paths that the sent()
    // check then expects.
    connectors_are({name});
    service.reply_json("GET", "/connectors/" + encoded + "/integration-exists", 200,
                       envelope({{"has_integration", false}}));
    service.reply_json("POST", "/connectors/" + encoded + "/integrations", 200,
                       envelope({{"url", AUTH_URL}}));
    const CliResult result = mivo({"integrations", "add", name}, "n\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /connectors",
                                                "GET /connectors/" + encoded + "/integration-exists",
                                                "POST /connectors/" + encoded + "/integrations"}));
    EXPECT_EQ(Json::parse(service.requests()[2].body).at("callback_url"),
              service.base_url() + "/connectors/" + encoded + "/success-authorize-callback");
    EXPECT_NE(result.out.find(info("Initiating OAuth flow for " + name + "...")), std::string::npos);
}

// KeepAliveServer answers the two GETs from its table, then reads the POST and drops its
// connection. The run has to fail with a request error while the POST appears exactly once.
TEST_P(IntegrationsAdd, TheOAuthStartGoesOutOnceWhenItsConnectionDrops) {
    // The GETs are answered on one kept-alive connection; the POST is read and its connection dropped.
    const KeepAliveServer dropping(
        {{"GET /connectors", R"({"github": {}})"},
         {"GET /connectors/github/integration-exists", envelope({{"has_integration", false}}).dump()}});
    write_session(dropping.base_url());
    const CliResult result = mivo({"integrations", "add", "github"}, "n\n");
    EXPECT_EQ(result.exit_code, mivo_cli::EXIT_REQUEST_ERROR);
    EXPECT_EQ(result.out, info("Validating connector...") + info("Initiating OAuth flow for github..."));
    EXPECT_TRUE(result.err.starts_with("\x1b[91m\u2717 Failed to initiate integration: Request failed: "))
        << result.err;
    EXPECT_EQ(dropping.requests(),
              (std::vector<std::string>{"GET /connectors", "GET /connectors/github/integration-exists",
                                        "POST /connectors/github/integrations"}));
    // Two connections: one kept alive for both GETs and one for the POST. A resent POST would also
    // add a fourth entry to requests().
    EXPECT_EQ(dropping.connections(), 2);  // the GETs still share one
}

// Instantiates every IntegrationsAdd test once per runner.
MIVO_EVERY_RUNNER(IntegrationsAdd);

}  // namespace
}  // namespace mivo_test
