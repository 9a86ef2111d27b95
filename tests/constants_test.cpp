#include "mivo_cli/constants.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace mivo_cli {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Constants, EpilogsEndWithOneLineBreakButUsersCreate) {
    for (const std::string* epilog :
         {&MAIN_EPILOG, &AUTH_LOGIN_EPILOG, &AUTH_MAIN_EPILOG, &INTEGRATIONS_MAIN_EPILOG,
          &INTEGRATIONS_ADD_EPILOG, &INTEGRATIONS_REMOVE_EPILOG, &INTEGRATIONS_SHOW_EPILOG,
          &USERS_MAIN_EPILOG}) {
        ASSERT_TRUE(epilog->starts_with("Examples:\n")) << *epilog;
        EXPECT_TRUE(epilog->ends_with("\n")) << *epilog;
        EXPECT_FALSE(epilog->ends_with("\n\n")) << *epilog;
    }
    EXPECT_TRUE(USERS_CREATE_EPILOG.ends_with("jane_smith\n  "));
}

// Every example comment stands in its epilog's comment column (counted from 1).
TEST(Constants, CommentsStandInTheirColumn) {
    const std::vector<std::pair<const std::string*, std::size_t>> cases = {
        {&MAIN_EPILOG, 54},
        {&AUTH_LOGIN_EPILOG, 56},
        {&AUTH_MAIN_EPILOG, 56},
        {&INTEGRATIONS_MAIN_EPILOG, 55},
        {&INTEGRATIONS_SHOW_EPILOG, 62},
        {&USERS_MAIN_EPILOG, 34},
    };
    for (const auto& [epilog, column] : cases) {
        for (const auto& line : lines_of(*epilog)) {
            if (!line.starts_with("  mivo ")) continue;
            const auto hash = line.find(" # ");
            ASSERT_NE(hash, std::string::npos) << line;
            if (line.find("<client-key> <username> <secret>  #") != std::string::npos &&
                line.find("--api-url") != std::string::npos) {
                continue;  // the one line that reaches past the column
            }
            EXPECT_EQ(hash + 2, column) << line;
        }
    }
}

TEST(Constants, SampleLines) {
    EXPECT_EQ(lines_of(MAIN_EPILOG)[3],
              "  mivo auth login --api-url http://localhost:8000    # Interactive login (local dev)");
    EXPECT_EQ(lines_of(MAIN_EPILOG)[5],
              "  mivo auth login --api-url http://localhost:8000 <client-key> <username> <secret>  "
              "# Direct login (local dev)");
    EXPECT_EQ(lines_of(MAIN_EPILOG).size(), 21u);
    EXPECT_EQ(lines_of(USERS_MAIN_EPILOG)[1], "  mivo users create john_doe     # Create new user");
    EXPECT_EQ(INTEGRATIONS_REMOVE_EPILOG,
              "Examples:\n  mivo integrations remove github john@example.com\n"
              "  mivo integrations remove google john@example.com\n");
    EXPECT_EQ(METAVAR_ACCOUNT, "<user_identifier> (example: john@example.com)");
}

}  // namespace
}  // namespace mivo_cli
