// What a reply may cost through the binary: time in proportion to its size whatever its keys, and error
// lines that quote little of it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/colliding_keys.hpp"
#include "support/integrations_session.hpp"

namespace mivo_test {
namespace {

using Clock = std::chrono::steady_clock;

// The processor time (user and system) of this process's children that have ended so far.
std::chrono::microseconds children_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto time = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class ReplyCost : public IntegrationsCli {
  protected:
    // How long `mivo integrations` takes once `serve` has set up the replies.
    Clock::duration list_time() {
        const auto start = Clock::now();
        const CliResult result = run({"integrations"}, CliOptions{.timeout = std::chrono::seconds(60)});
        const auto taken = Clock::now() - start;
        EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 500);
        return taken;
    }
};

// Keys that a fixed hash takes to one value could be computed once and served to everyone; an index of
// them must not cost quadratic time. Their time is held against that of keys as long that do not collide.
TEST_F(ReplyCost, KeysThatShareOneHashCostNoMoreThanOthers) {
    const std::vector<std::string> colliding = colliding_keys(15);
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
        EXPECT_LT(colliding_time, 3 * other_time + std::chrono::seconds(2))
            << shape << ": " << std::chrono::duration<double>(colliding_time).count() << " s against "
            << std::chrono::duration<double>(other_time).count() << " s";
    }
}

class LongKey : public ReplyCost {
  protected:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr std::size_t KEY_BYTES = std::size_t{4} << 20;
#else
    static constexpr std::size_t KEY_BYTES = std::size_t{24} << 20;
#endif

    struct Run {
        CliResult result;
        std::chrono::microseconds cpu;
    };

    // The account view of an integration whose auth string is `auth`.
    Run account_view(const Json& auth, const CliOptions& options = {}) {
        return account_view(envelope({{"connector", "github"},
                                      {"user_identifier", "a"},
                                      {"auth_string", auth.dump()},
                                      {"auth_scopes", Json::array()}})
                                .dump(),
                            options);
    }

    // The same, served this reply.
    Run account_view(const std::string& reply, CliOptions options) {
        service.reply("GET", "/connectors/github/integrations/a", Reply{.status = 200, .body = reply});
        options.timeout = std::chrono::seconds(120);
        const auto before = children_cpu_time();
        CliResult result = run({"integrations", "show", "github", "a"}, options);
        return {std::move(result), children_cpu_time() - before};
    }
};

// Title case walks a key once: a long key costs about what a value as long costs, in time and in memory.
TEST_F(LongKey, CostsAboutWhatAValueOfItsSizeCosts) {
    const std::string text(KEY_BYTES, 'k');
    CliOptions options;
#if !defined(__SANITIZE_ADDRESS__)
    options.measure_address_space = true;  // AddressSanitizer reserves address space of its own
#endif
    const Run value = account_view({{"k", text}}, options);
    ASSERT_EQ(value.result.exit_code, 0) << value.result.err;
    const Run key = account_view({{text, 1}}, options);
    ASSERT_EQ(key.result.exit_code, 0) << key.result.err;
    EXPECT_NE(key.result.out.find("K" + text.substr(1)), std::string::npos);
    EXPECT_LT(key.cpu, 2 * value.cpu + std::chrono::milliseconds(500))
        << seconds(key.cpu) << " s against " << seconds(value.cpu) << " s";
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
    const auto begun = Clock::now();
    const Run whole = account_view(reply);
    const auto whole_time = Clock::now() - begun;
    ASSERT_EQ(whole.result.exit_code, 0) << whole.result.err;

    // Interrupted halfway through, once its request has come: most of the run is title case. A busy
    // machine may end a run sooner than the first: the interrupt is then sent sooner.
    for (auto delay = whole_time / 2; delay > whole_time / 32; delay /= 2) {
        const std::size_t served = service.requests().size() + 1;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        Clock::time_point asked;
        const Run cut = account_view(reply, CliOptions{.interrupt_once =
                                                           [&] {
                                                               asked = Clock::now();
                                                               return service.requests().size() >= served;
                                                           },
                                                       .interrupt_delay = wait});
        if (cut.result.exit_code == 0) continue;
        const auto after_interrupt = Clock::now() - asked - wait;
        EXPECT_EQ(cut.result.exit_code, mivo_cli::EXIT_GENERAL_ERROR);
        EXPECT_EQ(cut.result.err, error("Operation cancelled by user"));
        EXPECT_EQ(cut.result.out, "");
        EXPECT_LT(after_interrupt, whole_time / 3)
            << seconds(after_interrupt) << " s after the interrupt, against " << seconds(whole_time)
            << " s in all";
        return;
    }
    ADD_FAILURE() << "every run ended before its interrupt";
}

}  // namespace
}  // namespace mivo_test
