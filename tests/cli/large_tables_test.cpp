// What a table may cost through the binary: every row is filled out to the widest cell of its column and
// the rule is as long as the filled header line, so a small reply with one wide cell and many rows would
// write far more than it holds. Up to 64 MiB of filling the layout stays byte for byte; past that the
// header line, its rule and the rows are written unpadded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

constexpr std::size_t MAX_PADDING = std::size_t{64} << 20;

class LargeTables : public IntegrationsCli {
  protected:
    // The connector view of these github identifiers; every row's status is "Not Selected".
    CliResult show(const std::vector<std::string>& identifiers) {
        Json entries = Json::array();
        for (const auto& identifier : identifiers)
            entries.push_back({{"connector", "github"}, {"user_identifier", identifier}});
        user_has(entries);
        return run({"integrations", "show", "github"}, CliOptions{});
    }

    // The whole output of that view, filled out to the widest identifier or not at all.
    static std::string table(const std::vector<std::string>& identifiers, bool padded) {
        std::size_t width = 0;
        for (const auto& identifier : identifiers) width = std::max(width, identifier.size());
        std::string text = header("Integrations for github") +
                           info("Found " + std::to_string(identifiers.size()) + " integration(s)") + "\n";
        if (padded) {
            text += "User Identifier" + std::string(width - 15, ' ') + " | Status      \n";
            text += std::string(width + 15, '-') + "\n";
        } else {
            text += "User Identifier | Status\n" + std::string(24, '-') + "\n";
        }
        for (const auto& identifier : identifiers) {
            text += identifier;
            if (padded) text.append(width - identifier.size(), ' ');
            text += " | Not Selected\n";
        }
        return text;
    }
};

TEST_F(LargeTables, PaddingPast64MiBLeavesTheWholeTableUnpadded) {
    // One identifier of 65 545 characters and 1022 of 9: the header line takes 65 530 + 6 blanks, which
    // add as many dashes to the rule, and the short rows 1022 * 65 536, 64 MiB in all. One character less
    // in one row is a blank more.
    std::vector<std::string> identifiers(1023, std::string(9, 'a'));
    identifiers.front() = std::string(65545, 'w');
    const CliResult at_bound = show(identifiers);
    EXPECT_EQ(at_bound.exit_code, 0) << at_bound.err;
    EXPECT_GT(at_bound.out.size(), MAX_PADDING);
    EXPECT_TRUE(at_bound.out == table(identifiers, true)) << "the layout changed at 64 MiB of padding";

    identifiers.back() = std::string(8, 'b');
    const CliResult past_bound = show(identifiers);
    EXPECT_EQ(past_bound.exit_code, 0) << past_bound.err;
    EXPECT_LT(past_bound.out.size(), std::size_t{1} << 20);
    EXPECT_TRUE(past_bound.out == table(identifiers, false)) << past_bound.out.substr(0, 200);
    EXPECT_EQ(past_bound.err, "");
}

// Past the bound a table writes its cells, its separators and nothing more: a wide cell no longer comes
// back as the blanks of the header line and the dashes of its rule. Many short rows push the filling past
// 64 MiB with a small reply.
TEST_F(LargeTables, PastTheBoundATableWritesNoMoreThanItsCells) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<std::string()> serve;  // sets the replies up; the body of the one that holds the cells
        std::string header_line;
        double factor;  // at most this many bytes written for each byte of that reply
    };
    const std::vector<Case> cases = {
        // Each U+F0000 is 4 bytes of the reply and 10 of the display text of the list that holds it.
        {"account view",
         {"integrations", "show", "github", "a"},
         [this] {
             std::string wide;
             for (int i = 0; i < 100000; ++i) wide += "\U000F0000";
             Json auth = {{"k", Json::array({wide})}};
             for (int i = 0; i < 100; ++i) auth["a" + std::to_string(i)] = 0;
             const std::string body = envelope({{"connector", "github"},
                                                {"user_identifier", "a"},
                                                {"auth_string", auth.dump(-1, ' ', false)},
                                                {"auth_scopes", Json::array()}})
                                          .dump(-1, ' ', false);
             service.reply("GET", "/connectors/github/integrations/a", Reply{.body = body});
             return body;
         },
         "Property | Value",
         2.5},
        {"entries after a removal not found",
         {"integrations", "remove", "github", "nobody"},
         [this] {
             Json entries =
                 Json::array({{{"connector", std::string(1 << 16, 'c')}, {"user_identifier", "a"}}});
             for (int i = 0; i < 1100; ++i)
                 entries.push_back({{"connector", "github"}, {"user_identifier", "a"}});
             user_has(entries);
             return envelope({{"id", "u-1"}, {"identifier", "alice"}, {"integrations", entries}}).dump();
         },
         "Connector | User Identifier",
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.serve();
        const CliResult result = run(c.args);
        const std::string table_start = c.header_line + "\n" + std::string(c.header_line.size(), '-') + "\n";
        EXPECT_NE(result.out.find(table_start), std::string::npos) << result.out.substr(0, 300);
        EXPECT_LT(static_cast<double>(result.out.size()), c.factor * static_cast<double>(reply.size()) + 4096)
            << result.out.size() << " bytes written for a reply of " << reply.size();
    }
}

}  // namespace
}  // namespace mivo_test
