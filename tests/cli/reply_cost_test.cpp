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

using CpuTime = std::chrono::microseconds;

// The processor time of every child waited for so far: what the machine runs beside it does not count.
CpuTime children_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + CpuTime(t.tv_usec); };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// A sanitizer build runs some ten times slower: fewer keys still show a cost that grows with their square.
#if defined(__SANITIZE_ADDRESS__)
constexpr int KEY_UNITS = 13;
#else
constexpr int KEY_UNITS = 15;
#endif

class ReplyCost : public IntegrationsCli {
  protected:
    // The processor time of `mivo integrations` once `serve` has set up the replies.
    CpuTime list_time() {
        const auto start = children_cpu_time();
        const CliResult result = run({"integrations"}, CliOptions{});
        EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 500);
        return children_cpu_time() - start;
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

}  // namespace
}  // namespace mivo_test
