// What a reply may cost through the binary: time in proportion to its size whatever its keys, and error
// lines that quote little of it. A refused text, in a reply, the session file or an auth string, costs no
// more than the same text made valid, and Ctrl-C ends its reading at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mivo_cli/json_builder.hpp"
#include "support/colliding_keys.hpp"
#include "support/expected_lines.hpp"
#include "support/integrations_session.hpp"
#include "support/session_file.hpp"

namespace mivo_test {
namespace {

using Seconds = std::chrono::duration<double>;

// A size of input, smaller in a sanitizer build, where what it shows still shows.
constexpr std::size_t sized(std::size_t release, std::size_t sanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    static_cast<void>(release);
    return sanitizer;
#else
    static_cast<void>(sanitizer);
    return release;
#endif
}

// The bytes a refused text holds before its fault: reading it all again to word the fault took seconds.
constexpr std::size_t LONG = sized(std::size_t{8} << 20, std::size_t{2} << 20);

// Colliding keys cost quadratic time: fewer of them still show it in a sanitizer build, which runs some ten
// times slower.
constexpr int KEY_UNITS = sized(15, 13);

// A run with what it cost.
struct Costed {
    CliResult result;
    Seconds cpu;
};

class ReplyCost : public IntegrationsCli {
  protected:
    // A run with the processor time it took.
    Costed timed(const std::vector<std::string>& args, const CliOptions& options = {}) {
        const Seconds before = children_cpu_time();
        CliResult result = run(args, options);
        return {std::move(result), children_cpu_time() - before};
    }

    // The same, with its peak address space.
    Costed costed(const std::vector<std::string>& args, CliOptions options = {}) {
        options.measure_address_space = true;
        return timed(args, options);
    }

    using RunWith = std::function<Costed(const CliOptions&)>;

    // Runs that `interrupting` gives an interrupt to, until one ends by it. On a busy machine the signal can
    // come only once a run has ended as the uninterrupted run `whole` did: that run is another whole one, the
    // cheaper of the two is kept in `whole` (a signal placed at a share of it then comes sooner), and
    // another is made, up to five.
    static Costed interrupted(const RunWith& run_with, Costed& whole,
                              const std::function<CliOptions(const Costed& whole)>& interrupting) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            Costed cost = run_with(interrupting(whole));
            if (cost.result.exit_code != whole.result.exit_code || cost.result.err != whole.result.err)
                return cost;
            if (cost.cpu < whole.cpu) whole = std::move(cost);
        }
        ADD_FAILURE() << "every interrupt came after its run had ended";
        return {};
    }

    // An interrupt once a run has used this share of the processor time of `whole`.
    static CliOptions at_share(const Costed& whole, double share) {
        return {.interrupt_at_cpu = std::chrono::duration_cast<std::chrono::milliseconds>(share * whole.cpu)};
    }

    // The processor time a run used after it was sent SIGINT.
    static Seconds after_interrupt(const Costed& cost) {
        if (!cost.result.cpu_at_interrupt) return Seconds::max();
        return cost.cpu - *cost.result.cpu_at_interrupt;
    }

    // The processor time of the cheapest of three runs, which a busy machine disturbs least.
    Seconds least_cpu(const std::vector<std::string>& args, const std::function<void()>& serve) {
        Seconds least = Seconds::max();
        for (int i = 0; i < 3; ++i) {
            serve();
            least = std::min(least, costed(args).cpu);
        }
        return least;
    }

    // The processor time of `mivo integrations` once `serve` has set up the replies.
    Seconds list_time() {
        const Costed list = timed({"integrations"});
        EXPECT_EQ(list.result.exit_code, 0) << list.result.err.substr(0, 500);
        return list.cpu;
    }
};

// Keys that a fixed hash takes to one value could be computed once and served to everyone; an index of
// them must not cost quadratic time. Their time is held against that of keys as long that do not collide.
TEST_F(ReplyCost, KeysThatShareOneHashCostNoMoreThanOthers) {
    const std::vector<std::string> colliding = colliding_keys(KEY_UNITS);
    ASSERT_EQ(std::hash<std::string>()(colliding.front()), std::hash<std::string>()(colliding.back()));
    std::vector<std::string> others = colliding;
    for (std::size_t i = 0; i < others.size(); ++i) {
        char prefix[17];
        std::snprintf(prefix, sizeof prefix, "%016zx", i);
        others[i].replace(0, 16, prefix);
    }

    // Each serves the two replies of one run: replies queue up, one taken per request.
    const std::vector<std::pair<std::string, std::function<void(const std::vector<std::string>&)>>> shapes = {
        // The reply's own index of an object's members.
        {"connectors",
         [&](const auto& keys) {
             user_has(Json::array());
             // Written out: the library's object finds each key by a scan.
             std::string reply = "{";
             for (const auto& key : keys) reply += Json(key).dump() + ": 1,";
             reply.back() = '}';
             service.reply("GET", "/connectors", Reply{.status = 200, .body = reply});
         }},
        // The count of the user's integrations per connector.
        {"entries",
         [&](const auto& keys) {
             Json entries = Json::array();
             for (const auto& key : keys) entries.push_back({{"connector", key}});
             user_has(entries);
             connectors_are({"github"});
         }},
    };
    for (const auto& [shape, serve] : shapes) {
        serve(others);
        const auto other_time = list_time();
        serve(colliding);
        const auto colliding_time = list_time();
        EXPECT_LT(colliding_time, 3 * other_time + std::chrono::milliseconds(500))
            << shape << ": " << std::chrono::duration<double>(colliding_time).count() << " s against "
            << std::chrono::duration<double>(other_time).count() << " s";
    }
}

// A text refused far into it, the same text made valid, and where the reader's fault lies (what the
// library's reader says of it, line and column included).
struct Refused {
    const char* name;
    std::string text;
    std::string valid;
    std::string fault;
};

const std::string FAULT = "[json.exception.parse_error.101] parse error at ";

std::vector<Refused> refused_texts() {
    const std::string breaks(LONG, '\n');
    const std::string digits(LONG, '7');
    const std::string letters(LONG, 'a');
    return {
        {"line breaks, then a stray letter", "{\"a\":1" + breaks + "x}", "{\"a\":1" + breaks + " }",
         FAULT + "line " + std::to_string(LONG + 1) +
             ", column 1: syntax error while parsing object - invalid literal"},
        {"digits, then a stray letter", "{\"a\":" + digits + " x}", "{\"a\":" + digits + "  }",
         FAULT + "line 1, column " + std::to_string(LONG + 7) +
             ": syntax error while parsing object - invalid literal"},
        {"a long text, then a bad escape", "{\"a\":\"" + letters + "\\x\"}", "{\"a\":\"" + letters + "\\n\"}",
         FAULT + "line 1, column " + std::to_string(LONG + 8) +
             ": syntax error while parsing value - invalid string: forbidden character after backslash"},
    };
}

// Wherever a refused text comes from, it costs at most about what the text made valid costs, in processor
// time and in memory, and its one error line says where the fault is. An auth string that is not JSON is
// shown as it is, so there its cost is held against the dearer of the text made valid and the same text
// refused at its first byte, which shows alike.
TEST_F(ReplyCost, ARefusedTextCostsNoMoreThanTheValidOne) {
    struct Source {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const std::string&)> serve;
        std::string lead_in;  // of the error line; none when the text is shown, not refused
        int exit_code;
    };
    const std::vector<Source> sources = {
        {"the session file",
         {"auth", "status"},
         [this](const std::string& text) { write_session_file(home.path(), text); },
         "Unexpected error: Invalid configuration file: ",
         mivo_cli::EXIT_GENERAL_ERROR},
        {"a reply",
         {"integrations"},
         [this](const std::string& text) {
             service.reply("GET", "/clients/user", Reply{.status = 200, .body = text});
         },
         "Failed to get user info: Invalid JSON response from server: ",
         mivo_cli::EXIT_REQUEST_ERROR},
        {"an auth string",
         {"integrations", "show", "github", "octo"},
         [this](const std::string& text) {
             service.reply_json("GET", "/connectors/github/integrations/octo", 200,
                                envelope({{"connector", "github"},
                                          {"user_identifier", "octo"},
                                          {"auth_string", text},
                                          {"auth_scopes", Json::array()}}));
         },
         "",
         0},
    };
    for (const Refused& refused : refused_texts()) {
        for (const Source& source : sources) {
            const std::string label = std::string(refused.name) + " in " + source.name;
            const bool shown = source.lead_in.empty();
            source.serve(refused.valid);
            Costed valid = costed(source.args);
            if (shown) {
                // Shown as it is, the text costs its output too: the dearer of the two is the measure.
                source.serve("x" + refused.text);
                Costed raw = costed(source.args);
                valid.cpu = std::max(valid.cpu, raw.cpu);
                valid.result.peak_address_space =
                    std::max(valid.result.peak_address_space, raw.result.peak_address_space);
            }
            source.serve(refused.text);
            const Costed cost = costed(source.args);
            if (source.name != std::string("a reply")) write_session(service.base_url());

            EXPECT_FALSE(cost.result.timed_out) << label;
            EXPECT_EQ(cost.result.exit_code, source.exit_code) << label;
            if (!shown) {
                EXPECT_EQ(cost.result.err, error(source.lead_in + refused.fault)) << label;
            }
            EXPECT_LT(cost.cpu, 2 * valid.cpu + Seconds(0.5))
                << label << ": " << cost.cpu.count() << " s against " << valid.cpu.count() << " s";
            EXPECT_LT(cost.result.peak_address_space, 2 * valid.result.peak_address_space)
                << label << ": " << (cost.result.peak_address_space >> 20) << " MiB against "
                << (valid.result.peak_address_space >> 20) << " MiB";
        }
    }
}

// Once a level of a reply has held an object of as many members as the reader keeps room for, each later
// container at that level costs what it holds, not that room: as much as after an object of one member
// more, whose room is given back.
TEST_F(ReplyCost, ContainersAfterALargeObjectCostWhatTheyHold) {
    constexpr std::size_t EMPTY_ARRAYS = sized(990'000, 200'000);
    const auto reply = [](std::size_t members) {
        std::string text = R"({"a":[{)";
        for (std::size_t i = 0; i < members; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
        text += "}";
        for (std::size_t i = 0; i < EMPTY_ARRAYS; ++i) text += ",[]";
        return text + "]}";
    };
    const std::size_t kept = mivo_cli::json_reading::KEEP_LIMIT;
    const auto cost_after = [&](std::size_t members) {
        const std::string text = reply(members);
        return least_cpu({"integrations"},
                         [&] { service.reply("GET", "/clients/user", Reply{.status = 200, .body = text}); });
    };
    const Seconds after_kept = cost_after(kept);
    const Seconds after_given_back = cost_after(kept + 1);
    EXPECT_LT(after_kept, 1.7 * after_given_back + Seconds(0.1))
        << after_kept.count() << " s against " << after_given_back.count() << " s";
}

// Ctrl-C ends the walk of a long list within a few thousand entries, as it ends a long read: the values
// are counted across the entries, each of which is read on its own. A selection of an account that is not
// there says so, then walks the list again to show what there is: interrupted as it says so, the run ends
// without that second walk.
TEST_F(ReplyCost, CtrlCEndsTheWalkOfALongList) {
    constexpr std::size_t ENTRIES = sized(999'000, 300'000);
    std::string entries = "[{}";
    for (std::size_t i = 1; i < ENTRIES; ++i) entries += ",{}";
    const std::string reply = R"({"success": true, "data": {"id": "u-1", "integrations": )" + entries + "]}}";
    const std::vector<std::string> args = {"integrations", "select", "github", "nobody"};
    const std::string not_found = error("Integration not found: github with account nobody");
    const RunWith run_with = [&](const CliOptions& options) {
        service.reply("GET", "/clients/user", Reply{.status = 200, .body = reply});
        return costed(args, options);
    };
    Costed whole = run_with({});
    ASSERT_TRUE(whole.result.err.starts_with(not_found)) << whole.result.err.substr(0, 300);

    const Costed cut =
        interrupted(run_with, whole, [&](const Costed&) { return CliOptions{.interrupt_when = not_found}; });
    EXPECT_EQ(cut.result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(cut.result.err, not_found + error("Operation cancelled by user"));
    EXPECT_LT(after_interrupt(cut), 0.2 * whole.cpu)
        << after_interrupt(cut).count() << " s after the signal, against " << whole.cpu.count() << " s";
}

// Ctrl-C while a refused reply is read ends the run at once, with one line: that of an interrupted run, or
// the fault's when the run ended first.
TEST_F(ReplyCost, CtrlCEndsTheReadingOfARefusedReply) {
    const Refused refused = refused_texts().front();
    service.reply("GET", "/clients/user", Reply{.status = 200, .body = refused.valid});
    const Costed valid = costed({"integrations"});
    service.reply("GET", "/clients/user", Reply{.status = 200, .body = refused.text});
    const auto asked = [&] { return service.requests().size() == 2; };
    const Costed cost =
        costed({"integrations"},
               CliOptions{.interrupt_once = asked, .interrupt_delay = std::chrono::milliseconds(300)});
    EXPECT_FALSE(cost.result.timed_out);
    EXPECT_EQ(cost.result.signal, 0);
    EXPECT_TRUE(cost.result.err == error("Operation cancelled by user") ||
                cost.result.err ==
                    error("Failed to get user info: Invalid JSON response from server: " + refused.fault))
        << cost.result.err;
    EXPECT_LT(cost.cpu, 2 * valid.cpu + Seconds(0.5))
        << cost.cpu.count() << " s against " << valid.cpu.count() << " s";
}

// Ctrl-C ends the read of one long text as well, which is read an escape or a wide character at a time. The
// text is refused at its end, by a control character, so what follows the signal is the read alone: an
// accepted text, or one refused at an escape, is then copied whole, which no signal cuts short (about a third
// of the run for 48 MiB on a machine whose page faults are slow).
TEST_F(ReplyCost, CtrlCEndsTheReadingOfOneLongText) {
    constexpr std::size_t TEXT_BYTES = sized(std::size_t{48} << 20, std::size_t{16} << 20);
    for (const std::string unit : {"\\u00e9", "\u00e9"}) {
        std::string text;
        text.reserve(TEXT_BYTES + unit.size());
        while (text.size() < TEXT_BYTES) text += unit;
        const std::string reply =
            R"({"success": true, "data": {"id": "u-1", "integrations": [], "note": ")" + text + "\x01\"}}";
        const RunWith run_with = [&](const CliOptions& options) {
            service.reply("GET", "/clients/user", Reply{.status = 200, .body = reply});
            return costed({"integrations"}, options);
        };
        Costed whole = run_with({});
        ASSERT_EQ(whole.result.exit_code, mivo_cli::EXIT_REQUEST_ERROR) << whole.result.err.substr(0, 300);
        ASSERT_NE(whole.result.err.find("Invalid JSON response from server: "), std::string::npos);

        // A little past half way, the text is being read (receiving the reply comes before it).
        const Costed cut = interrupted(run_with, whole, [](const Costed& w) { return at_share(w, 0.55); });
        EXPECT_EQ(cut.result.err, error("Operation cancelled by user")) << unit;
        EXPECT_LT(after_interrupt(cut), 0.2 * whole.cpu)
            << unit << ": " << after_interrupt(cut).count() << " s after the signal, against "
            << whole.cpu.count() << " s";
    }
}

class LongKey : public ReplyCost {
  protected:
    static constexpr std::size_t KEY_BYTES = sized(std::size_t{24} << 20, std::size_t{4} << 20);

    // The account view of an integration whose auth string is `auth`.
    Costed account_view(const Json& auth, const CliOptions& options = {}) {
        return account_view_served(envelope({{"connector", "github"},
                                             {"user_identifier", "a"},
                                             {"auth_string", auth.dump()},
                                             {"auth_scopes", Json::array()}})
                                       .dump(),
                                   options);
    }

    // The same, served this reply.
    Costed account_view_served(const std::string& reply, const CliOptions& options) {
        service.reply("GET", "/connectors/github/integrations/a", Reply{.status = 200, .body = reply});
        return timed({"integrations", "show", "github", "a"}, options);
    }
};

// Title case walks a key once: a long key costs about what a value as long costs, in time and in memory.
TEST_F(LongKey, CostsAboutWhatAValueOfItsSizeCosts) {
    const std::string text(KEY_BYTES, 'k');
    CliOptions options;
#if !defined(__SANITIZE_ADDRESS__)
    options.measure_address_space = true;  // AddressSanitizer reserves address space of its own
#endif
    const Costed value = account_view({{"k", text}}, options);
    ASSERT_EQ(value.result.exit_code, 0) << value.result.err;
    const Costed key = account_view({{text, 1}}, options);
    ASSERT_EQ(key.result.exit_code, 0) << key.result.err;
    EXPECT_NE(key.result.out.find("K" + text.substr(1)), std::string::npos);
    EXPECT_LT(key.cpu, 2 * value.cpu + Seconds(0.5))
        << key.cpu.count() << " s against " << value.cpu.count() << " s";
    EXPECT_LT(key.result.peak_address_space, value.result.peak_address_space + 2 * KEY_BYTES)
        << (key.result.peak_address_space >> 20) << " MiB against " << (value.result.peak_address_space >> 20)
        << " MiB";
}

// Keys whose characters ICU maps one by one, none of them twice in a row (a capital Cyrillic and a capital
// Deseret letter by turns): title case takes a while, and an interrupt ends it at once.
TEST_F(LongKey, AnInterruptEndsTheTitleCaseAtOnce) {
    std::string text;
    while (text.size() < KEY_BYTES) text += "\u0400\U00010400";
    const Json auth = {{text, 1}};
    const std::string reply = envelope({{"connector", "github"},
                                        {"user_identifier", "a"},
                                        {"auth_string", auth.dump()},
                                        {"auth_scopes", Json::array()}})
                                  .dump();
    const RunWith run_with = [&](const CliOptions& options) { return account_view_served(reply, options); };
    Costed whole = run_with({});
    ASSERT_EQ(whole.result.exit_code, 0) << whole.result.err;
    ASSERT_NE(whole.result.out.find("\u0400\U00010428"), std::string::npos);

    // Title case is about the middle half of the work, before the table is written. Interrupted 40% in, the
    // run ends at once.
    const Costed cut = interrupted(run_with, whole, [](const Costed& w) { return at_share(w, 0.4); });
    EXPECT_EQ(cut.result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
    EXPECT_EQ(cut.result.err, error("Operation cancelled by user"));
    EXPECT_EQ(cut.result.out, "");
    EXPECT_LT(after_interrupt(cut), 0.2 * whole.cpu)
        << after_interrupt(cut).count() << " s after the signal, against " << whole.cpu.count() << " s";
}

}  // namespace
}  // namespace mivo_test
