#include "mivo_cli/json.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {
namespace {

static_assert(!std::is_base_of_v<JsonParseError, JsonDepthError>, "too deep is not malformed");

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The library's own message for a text it refuses, without the quote of the text; "accepted" when it reads
// it.
std::string library_message(const std::string& text) {
    try {
        [[maybe_unused]] const Json value = Json::parse(text);
    } catch (const Json::exception& e) {
        const std::string message = e.what();
        return message.substr(0, message.find("; last read:"));
    }
    return "accepted";
}

std::string parse_error_message(const std::string& text) {
    try {
        parse_json(text);
    } catch (const JsonParseError& e) {
        return e.what();
    }
    return "no parse error";
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(ParseJson, KeepsMemberOrderAndTheLastOfDuplicateKeys) {
    const Json value = parse_json(R"({"zeta": 1, "alpha": 2, "zeta": 3, "mid": {"b": 0, "a": 0}})");
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(value["zeta"], 3);
    EXPECT_EQ(keys_of(value["mid"]), (std::vector<std::string>{"b", "a"}));
}

// A large object is read through an index of its members: the same order and values as a small one.
TEST(ParseJson, KeepsMemberOrderAndTheLastOfDuplicateKeysInALargeObject) {
    std::string text = "{";
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(std::string("k").append(std::to_string(i)));
        text.append("\"").append(keys.back()).append("\": ").append(std::to_string(i)).append(", ");
    }
    text += R"("k0": "last", "k99": "also last", "k15": null, "k16": [], "new": 1})";
    keys.push_back("new");

    const Json value = parse_json(text);
    EXPECT_EQ(keys_of(value), keys);
    EXPECT_EQ(value["k0"], "last");
    EXPECT_EQ(value["k99"], "also last");
    EXPECT_EQ(value["k15"], nullptr);
    EXPECT_EQ(value["k16"], Json::array());
    EXPECT_EQ(value["k50"], 50);
    EXPECT_EQ(value, Json::parse(text));
}

TEST(ParseJson, KeepsIntegersAndRealsApart) {
    EXPECT_TRUE(parse_json("1").is_number_integer());
    EXPECT_TRUE(parse_json("-1").is_number_integer());
    EXPECT_TRUE(parse_json("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(parse_json("1.0").is_number_float());
    EXPECT_TRUE(parse_json("1e2").is_number_float());
    EXPECT_EQ(parse_json("-0.0").get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

// As the library keeps them: a negative integer signed, any other unsigned.
TEST(ParseJson, ReadsIntegersAtTheEdgesOf64Bits) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"0", Json(std::uint64_t{0})},
        {"-0", Json(std::int64_t{0})},
        {"9223372036854775807", Json(std::uint64_t{9223372036854775807u})},
        {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
        {"18446744073709551615", Json(std::numeric_limits<std::uint64_t>::max())},
    };
    for (const auto& [text, expected] : cases) {
        const Json value = parse_json(text);
        EXPECT_EQ(value.type(), expected.type()) << text;
        EXPECT_EQ(value, expected) << text;
    }
}

// A real is what strtod makes of it, to the bit; an underflow is a zero of its sign, and an overflow
// infinity: JSON's grammar has no bound on a number, so one beyond a double is never a refusal.
TEST(ParseJson, ReadsRealsAsStrtod) {
    for (const std::string& text : std::vector<std::string>{
             "0.1", "1E+2", "-1e-400", "1e-400", "0e999999999999999999", "4.9e-324",
             "2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
             "1.7976931348623158e308", "123456789012345678901234567890.5", "1e400", "-1e400",
             "1.7976931348623159e308", "1e999999999999999999999", "-1" + std::string(400, '0') + ".5"}) {
        const Json value = parse_json(text);
        ASSERT_TRUE(value.is_number_float()) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value.get<double>()),
                  std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)))
            << text;
    }
}

// Escapes, a byte order mark at the start, and UTF-8 at the edges of each sequence length.
TEST(ParseJson, ReadsEscapesAByteOrderMarkAndUtf8) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("a\u0000b")", "a\0b"s},
        {R"("\uD83D\uDE00\u00E9\ud800\udc00\udbff\udfff")", "\U0001f600\u00e9\U00010000\U0010ffff"},
        {"\xEF\xBB\xBF{\"a\": 1}", Json::object({{"a", 1}})},
        {"\xEF\xBB\xBF 7", 7},
        {"\"\x7f\"", "\x7f"},
        {"\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"
         "\"",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_json(text), expected) << text;
}

// The library reads an integer it cannot hold in 64 bits as a real: the digits are kept instead.
TEST(ParseJson, KeepsTheDigitsOfIntegersBeyond64Bits) {
    const std::vector<std::string> integers = {
        "18446744073709551616",  // one past the largest unsigned
        "-9223372036854775809",  // one below the smallest signed
        "123456789012345678901",     "-123456789012345678901234567890",
        "1" + std::string(300, '0'), std::string(400, '9'),  // beyond a double too
    };
    for (const auto& text : integers) {
        for (const Json& value :
             {parse_json(text), parse_json("[" + text + "]")[0], parse_json("{\"k\": " + text + "}")["k"]}) {
            EXPECT_FALSE(value.is_number_float()) << text;
            EXPECT_EQ(integer_text(value), text);
            EXPECT_EQ(json_type_name(value), "number");
        }
    }
    EXPECT_EQ(integer_text(parse_json("18446744073709551615")), "18446744073709551615");
    EXPECT_EQ(integer_text(parse_json("-9223372036854775808")), "-9223372036854775808");
    EXPECT_EQ(integer_text(parse_json("-0")), "0");
    for (const char* other : {"1.0", "1e2", "123456789012345678901.0", "1E21", "\"1\"", "null", "[]"})
        EXPECT_EQ(integer_text(parse_json(other)), std::nullopt) << other;
    EXPECT_EQ(json_type_name(parse_json("[]")), "array");
}

// The library refuses a lone surrogate escape; the reader keeps it in its three-byte form.
TEST(ParseJson, KeepsLoneSurrogates) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("\ud800")", "\xed\xa0\x80"},
        {R"("\uDFFF")", "\xed\xbf\xbf"},
        {R"("a\udc00b")",
         "a\xed\xb0\x80"
         "b"},
        {R"("\ud800\u0041")",
         "\xed\xa0\x80"
         "A"},                                                  // a high one without its low one
        {R"("\ud800\n")", "\xed\xa0\x80\n"},                    // a high one, then a short escape
        {R"("\udc00\ud800")", "\xed\xb0\x80\xed\xa0\x80"},      // the wrong order: two lone ones
        {R"("\ud800\ud83d\ude00")", "\xed\xa0\x80\U0001f600"},  // a lone one, then a pair
        {R"("\ud83d\ude00\udbff")", "\U0001f600\xed\xaf\xbf"},  // a pair, then a lone one
        {R"("\\ud800")", "\\ud800"},                            // an escaped backslash and letters
        {R"("\"\ud800\\")", "\"\xed\xa0\x80\\"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_json(text), expected) << text;
        EXPECT_EQ(parse_json("[1, " + text + "]")[1], expected) << text;
        EXPECT_EQ(keys_of(parse_json("{" + text + ": " + text + "}")), std::vector<std::string>{expected})
            << text;
    }

    // Keys are told apart by what they hold, in a small object and in a large one alike.
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large.append("\"k").append(std::to_string(i)).append("\": 0, ");
    for (const std::string& start : {std::string("{"), large}) {
        const Json object = parse_json(start + R"("\ud800": 1, "\udc00": 2, "\ud800": 3})");
        EXPECT_EQ(object["\xed\xa0\x80"], 3);
        EXPECT_EQ(object["\xed\xb0\x80"], 2);
    }

    // Malformed text stays malformed, with the message the library gives when the lone surrogate is some
    // other escape.
    const std::vector<std::pair<std::string, std::string>> malformed = {
        {R"(\ud800)", R"(\u0041)"},
        {R"([\ud800])", R"([\u0041])"},
        {R"("\ud800)", R"("\u0041)"},  // a high one at the end of the text
        {R"(["\ud800", 1 2])", R"(["\u0041", 1 2])"},
        {R"("\ud8")", R"("\ud8")"},
        {R"("\ud80g")", R"("\ud80g")"},
        {R"("\ud800\u12")", R"("\u0041\u12")"},
        {R"("\udc00\x")", R"("\u0041\x")"},
        {"\"\\ud800\xff\"", "\"\\u0041\xff\""},
        {"\"\\ud800\xed\xa0\x80\"", "\"\\u0041\xed\xa0\x80\""},
    };
    for (const auto& [text, without_surrogate] : malformed)
        EXPECT_EQ(parse_error_message(text), library_message(without_surrogate)) << text;
}

// What the library refuses and ours reads (lone surrogates, numbers beyond a double), before a fault or as
// the token at it: the message is the library's for that fault, at its place.
TEST(ParseJson, AFaultNearWhatTheLibraryRefusesIsWordedForThatFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1e400 2]", "[0e000 2]"},
        {"[1e400E-1]", "[0e000E-1]"},
        {R"({"a": -1e400, "b": tru})", R"({"a": -0e000, "b": tru})"},
        {"{1e400: 1}", "{0e000: 1}"},
        {"[" + std::string(400, '9') + R"(, "\ud800", x])",
         "[0." + std::string(398, '0') + R"(, "\u0041", x])"},
        {R"(["a" "\ud800"])", R"(["a" "\u0041"])"},
    };
    for (const auto& [text, as_the_library_reads_it] : cases) {
        const std::string message = parse_error_message(text);
        EXPECT_EQ(message, library_message(as_the_library_reads_it)) << text;
        EXPECT_EQ(message.find("overflow"), std::string::npos) << message;
        EXPECT_EQ(message.find("surrogate"), std::string::npos) << message;
    }
}

// The library's reader stops at a NUL byte as if the text ended there.
TEST(ParseJson, ANulByteAnywhereIsMalformed) {
    using namespace std::string_literals;
    for (const std::string& text : {"123\0"s, "123\0garbage"s, "{\"a\": 1}\0{\"b\": 2}"s, "\0"s, " \0{}"s,
                                    "[1,\0 2]"s, "\"a\0b\""s, "\"\\ud800\0\""s}) {
        EXPECT_THROW(parse_json(text), JsonParseError) << text;
    }
    try {
        parse_json("{\n  \"a\": 1}\0x"s);
        ADD_FAILURE() << "parsed";
    } catch (const JsonParseError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2, column 10"), std::string::npos) << e.what();
    }
}

// Every value counts, the values of members and containers too.
TEST(ParseJson, BoundsTheNumberOfValues) {
    static_assert(!std::is_base_of_v<JsonParseError, JsonSizeError>, "too large is not malformed");
    std::string numbers = "0";
    numbers.reserve(2 * JSON_MAX_VALUES);
    for (std::size_t i = 2; i < JSON_MAX_VALUES; ++i) numbers += ",0";
    EXPECT_EQ(parse_json("[" + numbers + "]").size(), JSON_MAX_VALUES - 1);
    EXPECT_THROW(parse_json("[" + numbers + ",0]"), JsonSizeError);
    // Reached before a fault further on; a fault before it is malformed.
    EXPECT_THROW(parse_json("[" + numbers + ",0,x"), JsonSizeError);
    EXPECT_THROW(parse_json("[" + numbers + ",x"), JsonParseError);
    EXPECT_THROW(parse_json("{\"k\": [" + numbers + "]}"), JsonSizeError);
}

TEST(ParseJson, AcceptsSurroundingWhiteSpaceAndEveryKindOfValue) {
    EXPECT_EQ(parse_json(" \t\r\n{\"a\": [true, false, null, \"x\"]} \n"),
              Json::object({{"a", Json::array({true, false, nullptr, "x"})}}));
    EXPECT_EQ(parse_json("\"\\u00e9\\ud83d\\ude00\""), "\u00e9\U0001f600");
}

TEST(ParseJson, MalformedTextIsAParseError) {
    const std::vector<std::string> malformed = {
        "",
        "   ",
        "{",
        "[1,]",
        "{'a': 1}",
        "nul",
        "1 2",
        "{\"a\" 1}",
        "NaN",
        "\"\xff\"",          // invalid UTF-8
        "\"\xed\xa0\x80\"",  // a surrogate in UTF-8 form: only its escape may stand for one
        "[" + nested_arrays(100) + ",]",
        // A byte order mark cut short, or not at the start.
        "\xEF",
        "\xEF\xBB{}",
        "\xEF\xBB\xBE{}",
        " \xEF\xBB\xBF{}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        "[\xEF\xBB\xBF]",
        // Numbers.
        "01",
        "-01",
        "-",
        "-a",
        "+1",
        "1.",
        ".5",
        "1e",
        "1e+",
        "[1.e2]",
        // Escapes.
        R"("\x")",
        R"("\U0041")",
        R"("\')",
        R"("\u12")",
        // UTF-8: overlong, a raw surrogate, beyond U+10FFFF, a stray or missing continuation byte.
        "\"\xc0\x80\"",
        "\"\xc1\xbf\"",
        "\"\xe0\x80\x80\"",
        "\"\xe0\x9f\xbf\"",
        "\"\xf0\x80\x80\x80\"",
        "\"\xf0\x8f\xbf\xbf\"",
        "\"\xed\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\x80\"",
        "\"\xe2\x82\"",
        "\"\xe2\x82",
        "\"\xf0\x9f\x98",
        // Raw control characters.
        "\"\x01\"",
        "\"\x1f\"",
        "\"\t\"",
        "\"a\nb\"",
    };
    for (const auto& text : malformed) {
        EXPECT_THROW(parse_json(text), JsonParseError) << text;
        EXPECT_EQ(parse_error_message(text), library_message(text)) << text;
    }
}

TEST(ParseJson, TheMessageDoesNotQuoteTheText) {
    // Error lines show it: a token cut short, or bytes that are not UTF-8, must not reach them.
    for (const std::string text : {"{\"token\":\"eyJsecret", "{\"token\":\"\xff\xfe\"}"}) {
        try {
            parse_json(text);
            ADD_FAILURE() << "parsed";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("eyJ"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\xff'), std::string::npos) << e.what();
        }
    }
}

TEST(ParseJson, BoundsTheNestingDepth) {
    EXPECT_NO_THROW(parse_json(nested_arrays(JSON_MAX_DEPTH)));
    std::string objects;
    for (int i = 0; i < JSON_MAX_DEPTH; ++i) objects += "{\"k\":";
    EXPECT_NO_THROW(parse_json(objects + "0" + std::string(JSON_MAX_DEPTH, '}')));

    EXPECT_THROW(parse_json(nested_arrays(JSON_MAX_DEPTH + 1)), JsonDepthError);
    EXPECT_THROW(parse_json("{\"k\":" + nested_arrays(JSON_MAX_DEPTH) + "}"), JsonDepthError);
    // Reached before a fault further on; a fault before it is malformed.
    EXPECT_THROW(parse_json(std::string(JSON_MAX_DEPTH + 1, '[') + "x"), JsonDepthError);
    EXPECT_THROW(parse_json(std::string(JSON_MAX_DEPTH, '[') + "x["), JsonParseError);
}

// Ctrl-C ends a long read soon after it comes, whatever the text holds: the signal is sent from another
// thread while a read goes on. One that comes between two reads is pending when the next begins, which is
// not what this shows: then the try is made again.
TEST(ParseJson, AnInterruptEndsALongRead) {
    terminal::install_interrupt_handler();
    std::string many = "[0";
    for (std::size_t i = 2; i < JSON_MAX_VALUES; ++i) many += ",0";
    many += "]";
    bool during = false;
    for (int attempt = 0; attempt < 5 && !during; ++attempt) {
        std::atomic<int> begun = 0;  // the reads begun
        std::atomic<int> begun_at_signal = 0;
        std::jthread sender([&] {
            while (begun.load() == 0) std::this_thread::yield();
            begun_at_signal = begun.load();
            ::kill(::getpid(), SIGINT);
        });
        int interrupted = 0;  // the read that ended by the interrupt
        for (int read = 1; read <= 100 && interrupted == 0; ++read) {
            begun = read;
            try {
                parse_json(many);
            } catch (const Interrupted&) {
                interrupted = read;
            }
        }
        sender.join();
        terminal::clear_interrupt();
        ASSERT_NE(interrupted, 0) << "no read ended by the interrupt";
        during = interrupted == begun_at_signal.load();
    }
    EXPECT_TRUE(during) << "the read under way when the signal came went on to its end";
}

// Ctrl-C ends a read of many small texts with one reader, such as a long list read one entry at a time,
// as soon as it ends a long read: the values are counted across the texts.
TEST(ParseJson, AnInterruptEndsAReadOfManySmallTexts) {
    terminal::install_interrupt_handler();
    JsonReader reader;
    std::raise(SIGINT);
    int read = 0;
    try {
        for (; read < 100'000; ++read) reader.parse("{}");
    } catch (const Interrupted&) {
    }
    terminal::clear_interrupt();
    EXPECT_LT(read, 5'000);
}

// Deep or long input must cost time in proportion to its size and never exhaust the stack, also while a
// refused value is torn down. The bound is on this thread's processor time, so a loaded machine running
// other tests beside this one cannot fail it. The sanitizer build needs about 3 s; a step that is quadratic
// in the 200 000 entries would need minutes.
TEST(ParseJson, HugeInputIsHandledQuickly) {
    const auto start = thread_cpu_time();
    EXPECT_THROW(parse_json(nested_arrays(100000)), JsonDepthError);
    EXPECT_THROW(parse_json(std::string(100000, '[')), JsonDepthError);
    std::string many_objects = "[{}";
    for (int i = 1; i < 200000; ++i) many_objects += ",{}";
    EXPECT_EQ(parse_json(many_objects + "]").size(), 200000u);
    std::string many_members = "{\"m0\":0";
    for (int i = 1; i < 200000; ++i) many_members.append(",\"m").append(std::to_string(i)).append("\":0");
    EXPECT_EQ(parse_json(many_members + "}").size(), 200000u);
    EXPECT_LT(thread_cpu_time() - start, std::chrono::seconds(20));
}

TEST(WriteJson, WritesTheSessionFileLayout) {
    const Json session = {{"client_api_key", "mivo-live-abc"},
                          {"api_url", "https://api.mivo.dev/v1/"},
                          {"user_id", "42"},
                          {"is_revoked", false}};
    EXPECT_EQ(write_json(session),
              "{\n"
              "  \"client_api_key\": \"mivo-live-abc\",\n"
              "  \"api_url\": \"https://api.mivo.dev/v1/\",\n"
              "  \"user_id\": \"42\",\n"
              "  \"is_revoked\": false\n"
              "}");
    EXPECT_EQ(write_json(Json::object()), "{}");
    EXPECT_EQ(
        write_json(Json::parse(R"({"a": {"b": [1, "x"]}, "c": {}, "d": []})")),
        "{\n  \"a\": {\n    \"b\": [\n      1,\n      \"x\"\n    ]\n  },\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(WriteJson, EscapesEverythingOutsidePrintableAscii) {
    const std::string text = std::string("\"\\/\b\f\n\r\t") + '\0' + "\x01\x1f ~\x7f\u00e9\u2713\U0001f600";
    EXPECT_EQ(write_json(Json::object({{"k\u00e9", text}})),
              "{\n  \"k\\u00e9\": \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f ~\\u007f\\u00e9\\u2713"
              "\\ud83d\\ude00\"\n}");
    EXPECT_EQ(parse_json(write_json(Json::object({{"k", text}})))["k"], text);
}

// The reader keeps a lone surrogate; written back, it is the escape it was read from.
TEST(WriteJson, WritesALoneSurrogateAsItsEscape) {
    for (const std::string text : {R"("\ud800")", R"("a\udfff\ud83d\ude00\udbff")", R"("\udc00\ud800")"}) {
        const Json value = parse_json(text);
        EXPECT_EQ(write_json(value), text);
        EXPECT_EQ(parse_json(write_json(value)), value);
    }
}

TEST(WriteJson, RefusesWhatItCannotWrite) {
    EXPECT_THROW(write_json(Json::object({{"k", "\xff"}})), JsonWriteError);
    EXPECT_THROW(write_json(Json::object({{"a\xe2\x82", "x"}})), JsonWriteError);
    // What the reader keeps of an integer beyond 64 bits would be written as an object of bytes.
    EXPECT_THROW(write_json(Json::object({{"k", parse_json("[123456789012345678901]")}})), JsonWriteError);
    EXPECT_THROW(write_json(Json::object({{"k", parse_json("[-1e400]")}})), JsonWriteError);

    Json deep = Json::array();
    Json* innermost = &deep;
    for (int i = 1; i < JSON_MAX_DEPTH; ++i) innermost = &innermost->emplace_back(Json::array());
    EXPECT_NO_THROW(write_json(deep));
    innermost->push_back(Json::array());
    EXPECT_THROW(write_json(deep), JsonWriteError);
}

}  // namespace
}  // namespace mivo_cli
