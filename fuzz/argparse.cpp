// The argument parser on any command line, with mivo's own parser tree.
//
// Input: words separated by NUL or line-feed bytes. The first word is the COLUMNS setting that help is
// laid out for (empty: unset); the rest is the command line.
#include "mivo_cli/argparse.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/main.hpp"
#include "mivo_cli/utils.hpp"
#include "support/stdio_capture.hpp"

namespace {

using mivo_cli::argparse::Namespace;
using mivo_fuzz::expect;

// Each separator ends a word; text after the last one is a word too.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '\0' || c == '\n') {
            words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool is_one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> choices) {
    return value && std::find(choices.begin(), choices.end(), *value) != choices.end();
}

// Only destinations of the chosen path are set, and the sub-command places hold names they offer.
void check_parsed(const Namespace& parsed) {
    const auto command = parsed.get("command");
    expect(!parsed.contains("command") || is_one_of(command, {"auth", "integrations", "users"}),
           "the command is one that is offered");
    const auto only_under = [&](const char* group, std::initializer_list<const char*> dests) {
        if (command == group) return;
        for (const char* dest : dests) expect(!parsed.contains(dest), "no value of a group not chosen");
    };
    only_under("auth", {"auth_command", "api_url", "client_api_key", "user_secret"});
    only_under("integrations", {"integrations_command", "connector", "account", "identifier"});
    only_under("users", {"users_command"});
    if (command != "auth" && command != "users") expect(!parsed.contains("username"), "no username here");
    if (command == "integrations") {
        expect(is_one_of(parsed.get("integrations_command"), {"list", "add", "remove", "show", "select"}),
               "integrations always has a sub-command");
    }
    if (command == "users" && parsed.contains("users_command")) {
        expect(parsed.get("users_command") == "create" && parsed.get("username").has_value(),
               "users create has its username");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> input = split_words(mivo_fuzz::as_text(data, size));
    if (input.empty() || input.front().empty()) {
        unsetenv("COLUMNS");
    } else {
        setenv("COLUMNS", input.front().c_str(), 1);
    }
    // A vector of its own, exactly as large as the command line, so a read past its end is caught.
    const std::vector<std::string> words(input.begin() + (input.empty() ? 0 : 1), input.end());

    const auto [parser, mapping] = mivo_cli::create_parser();
    mivo_test::StdioCapture output;
    try {
        check_parsed(parser->parse_args(words));
    } catch (const mivo_cli::ExitRequest& request) {
        const bool help_asked = std::any_of(words.begin(), words.end(),
                                            [](const std::string& w) { return w == "-h" || w == "--help"; });
        switch (request.code) {
            case 0:
                expect(help_asked && output.out().starts_with("usage: mivo"), "help only when asked");
                break;
            case 2:
                expect(output.err().starts_with("usage: mivo"), "a usage error shows the usage");
                break;
            case mivo_cli::EXIT_INVALID_SUBCOMMAND:
                expect(output.out().starts_with("usage: mivo") && !output.err().empty(),
                       "a group error shows the group's help and the error");
                break;
            default:
                expect(false, "the parser ends a run with 0, 2 or 3 only");
        }
    }
    return 0;
}
