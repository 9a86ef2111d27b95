// What a table may cost through the binary: every row is filled out to the widest cell of its column, so
// a small reply with one wide cell and many rows would write far more than it holds. Up to 64 MiB of
// filling the layout stays byte for byte; past that the rows are written unpadded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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

    // The whole output of that view, its rows filled out to the widest identifier or not at all.
    static std::string table(const std::vector<std::string>& identifiers, bool padded) {
        std::size_t width = 0;
        for (const auto& identifier : identifiers) width = std::max(width, identifier.size());
        std::string text = header("Integrations for github") +
                           info("Found " + std::to_string(identifiers.size()) + " integration(s)") + "\n";
        text += "User Identifier" + std::string(width - 15, ' ') + " | Status      \n";
        text += std::string(width + 15, '-') + "\n";
        for (const auto& identifier : identifiers) {
            text += identifier;
            if (padded) text.append(width - identifier.size(), ' ');
            text += " | Not Selected\n";
        }
        return text;
    }
};

TEST_F(LargeTables, PaddingPast64MiBLeavesTheRowsUnpadded) {
    // One identifier of 65 545 characters and 1023 of 9: the header line takes 65 530 + 6 blanks and the
    // short rows 1023 * 65 536, 64 MiB in all. One character less in one row is a blank more.
    std::vector<std::string> identifiers(1024, std::string(9, 'a'));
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

}  // namespace
}  // namespace mivo_test
