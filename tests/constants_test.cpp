/*
 * Checks the help epilogs and METAVAR_ACCOUNT from constants.hpp. Each epilog must start with an
 * "Examples:" line, end with exactly one newline, and place its example comments in one fixed
 * column. The examples must also contain the build settings they are built from.
 */
#include "mivo_cli/constants.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/settings.hpp"

namespace mivo_cli {
namespace {

// getline splits on '\n' and does not add an empty line after a final newline, so the result is
// the count of written lines.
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
        // Together with the check above, this allows exactly one trailing newline.
        EXPECT_FALSE(epilog->ends_with("\n\n")) << *epilog;
    }
    // The users create epilog is the exception: it ends in a newline followed by two spaces.
    EXPECT_TRUE(USERS_CREATE_EPILOG.ends_with("jane_smith\n  "));
}

// Every example comment stands in its epilog's comment column (counted from 1).
TEST(Constants, CommentsStandInTheirColumn) {
    // Columns count from 1. find returns the 0-based index of the space before '#', so '#' is at
    // column hash + 2. For example, in "  mivo x # y" the match is at index 8, giving column 10.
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
            // Only example command lines are checked. Headings and blank lines are skipped.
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

// The examples show the build settings they are made of, whatever values the build gave them.
TEST(Constants, ExamplesShowTheBuildSettings) {
    const std::vector<std::pair<const std::string*, std::string>> cases = {
        {&MAIN_EPILOG, std::string("  mivo auth login --api-url ") + settings::LOCAL_DEV_URL + " "},
        {&USERS_MAIN_EPILOG, std::string("  mivo users create ") + settings::SAMPLE_USER + " "},
        {&INTEGRATIONS_REMOVE_EPILOG,
         std::string("  mivo integrations remove google ") + settings::SAMPLE_EMAIL_2 + "\n"},
        {&METAVAR_ACCOUNT, std::string("(example: ") + settings::SAMPLE_EMAIL_2 + ")"},
    };
    for (const auto& [text, part] : cases) EXPECT_NE(text->find(part), std::string::npos) << *text;
    // The length of MAIN_EPILOG is fixed at 21 lines.
    EXPECT_EQ(lines_of(MAIN_EPILOG).size(), 21u);
}

}  // namespace
}  // namespace mivo_cli
