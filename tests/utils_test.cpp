#include "mivo_cli/utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "support/capture.hpp"

namespace mivo_cli {
namespace {

using mivo_test::CaptureOutput;

TEST(StatusLines, ExactBytesOnTheirStreams) {
    struct Case {
        std::function<void(std::string_view)> print;
        std::string message;
        std::string expected;
        bool to_stderr;
    };
    const std::vector<Case> cases = {
        {print_success, "Logged in", "\x1b[92m\u2713 Logged in\x1b[0m\n", false},
        {print_error, "x", "\x1b[91m\u2717 x\x1b[0m\n", true},
        {print_warning, "Careful", "\x1b[93m\u26a0 Careful\x1b[0m\n", false},
        {print_info, "  https://example.com/a?b=c", "\x1b[94m\u2139   https://example.com/a?b=c\x1b[0m\n",
         false},
        {print_success, "", "\x1b[92m\u2713 \x1b[0m\n", false},
        {print_error, "", "\x1b[91m\u2717 \x1b[0m\n", true},
    };
    for (const auto& c : cases) {
        CaptureOutput capture;
        c.print(c.message);
        EXPECT_EQ(c.to_stderr ? capture.err() : capture.out(), c.expected);
        EXPECT_EQ(c.to_stderr ? capture.out() : capture.err(), "");
    }
}

// C0 controls, DEL, C1 controls and bytes that are not UTF-8 in a message are written as escapes;
// everything else as it is. The line's own colour codes stay live.
TEST(StatusLines, ControlsInTheMessageAreShownEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("\0\x01\x1f", 3), "\\x00\\x01\\x1f"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"\x1b[92m\u2713 forged\x1b[0m", "\\x1b[92m\u2713 forged\\x1b[0m"},
        {"\x7f \u0080\u0085\u009b\u009f", "\\x7f \\x80\\x85\\x9b\\x9f"},
        // Printable characters of any script, and characters that are not controls, stay.
        {" ~\u00a0\u00e9 \u65e5\u672c \U0001F600\u200b\\x1b",
         " ~\u00a0\u00e9 \u65e5\u672c \U0001F600\u200b\\x1b"},
        // Each byte that is not part of valid UTF-8 is escaped too: a lone 0x9b (CSI to a terminal in 8-bit
        // mode), 0xff, a lead byte without its continuation, the first two bytes of a three-byte character.
        {"\x9b"
         "A\xc2"
         "B\xff\xe6\x97\xc2",
         "\\x9bA\\xc2B\\xff\\xe6\\x97\\xc2"},
    };
    for (const auto& [message, shown] : cases) {
        CaptureOutput capture;
        print_info(message);
        print_error(message);
        EXPECT_EQ(capture.out(), "\x1b[94m\u2139 " + shown + "\x1b[0m\n") << message;
        EXPECT_EQ(capture.err(), "\x1b[91m\u2717 " + shown + "\x1b[0m\n") << message;
    }
}

// Both standard streams writing into one combined file, as with 2>&1. Standard output holds its bytes
// until it is flushed, as it does when it is a pipe or a file; standard error is unbuffered. `log` reads
// the file as it is, so bytes still held by standard output are not in it.
class CombinedStreams {
  public:
    CombinedStreams() : file_(std::tmpfile()) {
        if (file_ == nullptr) std::abort();
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::fdopen(::dup(::fileno(file_)), "w");
        err_ = ::fdopen(::dup(::fileno(file_)), "w");
        if (out_ == nullptr || err_ == nullptr) std::abort();
        std::setvbuf(out_, nullptr, _IOFBF, BUFSIZ);
        std::setvbuf(err_, nullptr, _IONBF, 0);
        stdout = out_;
        stderr = err_;
    }
    ~CombinedStreams() {
        stdout = real_out_;
        stderr = real_err_;
        std::fclose(out_);
        std::fclose(err_);
        std::fclose(file_);
    }
    CombinedStreams(const CombinedStreams&) = delete;
    CombinedStreams& operator=(const CombinedStreams&) = delete;

    std::string log() const {
        std::string text(4096, '\0');
        const ssize_t size = ::pread(::fileno(file_), text.data(), text.size(), 0);
        text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return text;
    }

  private:
    FILE* real_out_ = stdout;
    FILE* real_err_ = stderr;
    FILE* file_;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

TEST(StatusLines, StandardOutputIsFlushedBeforeAnErrorLine) {
    CombinedStreams streams;
    print_info("first");
    print_error("second");
    EXPECT_EQ(streams.log(), "\x1b[94m\u2139 first\x1b[0m\n\x1b[91m\u2717 second\x1b[0m\n");
}

TEST(PrintHeader, EmptyLineBoldTitleAndRuleOfCodePoints) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Integrations List", "\n\x1b[1mIntegrations List\x1b[0m\n=================\n"},
        {"", "\n\x1b[1m\x1b[0m\n\n"},
        {"Gr\u00fc\u00dfe \u2713 \U0001f600",
         "\n\x1b[1mGr\u00fc\u00dfe \u2713 \U0001f600\x1b[0m\n=========\n"},
    };
    for (const auto& [title, expected] : cases) {
        CaptureOutput capture;
        print_header(title);
        EXPECT_EQ(capture.out(), expected);
        EXPECT_EQ(capture.err(), "");
    }
}

TEST(PrintHeader, ControlsInTheTitleAreEscapedAndTheRuleCountsTheEscapes) {
    CaptureOutput capture;
    print_header("T\x1b[2J\u00e9");
    EXPECT_EQ(capture.out(), "\n\x1b[1mT\\x1b[2J\u00e9\x1b[0m\n=========\n");
}

std::string table_output(const std::vector<std::string>& headers, const std::vector<std::vector<Json>>& rows,
                         const std::optional<std::string>& title = std::nullopt) {
    CaptureOutput capture;
    print_table(headers, rows, title);
    EXPECT_EQ(capture.err(), "");
    return capture.out();
}

TEST(PrintTable, WorkedExample) {
    EXPECT_EQ(table_output({"Connector", "Integrations Count"}, {{"github", 2}, {"google", 0}}),
              "Connector | Integrations Count\n"
              "------------------------------\n"
              "github    | 2                 \n"
              "google    | 0                 \n");
}

TEST(PrintTable, WidthsCountCodePointsAndShortRowsStayShort) {
    EXPECT_EQ(table_output({"Name", "Status", "Id"},
                           {{"a-very-long-name", "\u2713 Selected", 7}, {"b", "\u2014"}, {"\u00fc"}}),
              "Name             | Status     | Id\n"
              "----------------------------------\n"
              "a-very-long-name | \u2713 Selected | 7 \n"
              "b                | \u2014         \n"
              "\u00fc               \n");
}

TEST(PrintTable, CellsAreShownByTheirDisplayText) {
    EXPECT_EQ(table_output({"A", "B", "C", "D"}, {{true, nullptr, 2.5, Json::array({"a"})}}),
              "A    | B    | C   | D    \n"
              "-------------------------\n"
              "True | None | 2.5 | ['a']\n");
}

TEST(PrintTable, ControlsInCellsAreEscapedAndWidthsCountTheEscapes) {
    EXPECT_EQ(table_output({"Key", "Value"}, {{"a\x1b", "\r\n"}, {"\u0085", Json::array({"\x1b"})}}),
              "Key   | Value   \n"
              "----------------\n"
              "a\\x1b | \\r\\n    \n"
              "\\x85  | ['\\x1b']\n");
}

TEST(PrintTable, TitleGoesAboveTheTable) {
    const std::string header = "\n\x1b[1mIntegrations\x1b[0m\n============\n";
    EXPECT_EQ(table_output({"H"}, {{"v"}}, "Integrations"), header + "H\n-\nv\n");
    EXPECT_EQ(table_output({"H"}, {}, "Integrations"), header + "No data to display.\n");
    EXPECT_EQ(table_output({"H"}, {}), "No data to display.\n");
    EXPECT_EQ(table_output({"H"}, {}, ""), "No data to display.\n");
}

TEST(ResultFunctions, FailPrintsAnErrorLineAndReturnsTheCode) {
    {
        CaptureOutput capture;
        EXPECT_EQ(fail("Not authenticated", EXIT_AUTH_ERROR), 2);
        EXPECT_EQ(capture.err(), "\x1b[91m\u2717 Not authenticated\x1b[0m\n");
        EXPECT_EQ(capture.out(), "");
    }
    CaptureOutput capture;
    EXPECT_EQ(fail(""), EXIT_GENERAL_ERROR);
    EXPECT_EQ(capture.err(), "\x1b[91m\u2717 \x1b[0m\n");
}

TEST(ResultFunctions, SucceedPrintsOnlyAGivenMessage) {
    for (const auto& message : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
        CaptureOutput capture;
        EXPECT_EQ(succeed(message), EXIT_SUCCESS);
        EXPECT_EQ(capture.out() + capture.err(), "");
    }
    CaptureOutput capture;
    EXPECT_EQ(succeed("Done"), 0);
    EXPECT_EQ(capture.out(), "\x1b[92m\u2713 Done\x1b[0m\n");
    EXPECT_EQ(capture.err(), "");
}

TEST(CLIErrorTest, TextIsTheMessageAndTheCauseIsNested) {
    const CLIError plain("Input is required");
    EXPECT_STREQ(plain.what(), "Input is required");
    EXPECT_FALSE(plain.data.has_value());
    EXPECT_EQ(CLIError("x", Json{{"k", 1}}).data, Json({{"k", 1}}));

    try {
        try {
            throw std::runtime_error("connection refused");
        } catch (const std::exception& e) {
            std::throw_with_nested(CLIError(std::string("Failed to get user info: ") + e.what()));
        }
    } catch (const std::exception& outer) {
        EXPECT_STREQ(outer.what(), "Failed to get user info: connection refused");
        try {
            std::rethrow_if_nested(outer);
            ADD_FAILURE() << "no cause attached";
        } catch (const std::runtime_error& cause) {
            EXPECT_STREQ(cause.what(), "connection refused");
        }
    }
}

}  // namespace
}  // namespace mivo_cli
