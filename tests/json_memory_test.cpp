// The JSON reader when memory runs out: in this program allocations fail on demand, from a chosen one on,
// as when a limit on memory is reached.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "mivo_cli/json.hpp"

namespace {

// How many more allocations succeed; below zero, all of them.
long allocations_left = -1;

void* allocate(std::size_t size) {
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form but the aligned ones, so that all that is freed here was allocated here.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }

// The compiler pairs the free below with the operator new above, not with the malloc it calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace mivo_cli {
namespace {

// A reply with what the reader builds in different ways: long arrays, an object large enough for an index,
// objects still open when memory runs out, long texts, lone surrogates and integers beyond 64 bits.
std::string reply() {
    std::string entries;
    for (int i = 0; i < 40; ++i) {
        if (i > 0) entries += ", ";
        entries += R"({"connector": "connector-number-)" + std::to_string(i) +
                   R"(", "user_identifier": "a\ud800b", "id": 123456789012345678901, "scopes": [1, 2, 3]})";
    }
    std::string members;
    for (int i = 0; i < 40; ++i) members += R"("member-)" + std::to_string(i) + R"(": [{}, []], )";
    return R"({"success": true, "data": {"integrations": [)" + entries + "], " + members +
           R"("last": {"deep": [[[{"x": "a text longer than the short-string buffer"}]]]}}})";
}

// Whatever allocation fails, the reader gives up with std::bad_alloc. Freeing what it had built must not
// need memory: the library's destructor would ask for some, fail, and end the program.
TEST(ParseJsonMemory, AFailedAllocationAtAnyPointEndsInBadAlloc) {
    const std::string text = reply();
    allocations_left = 1'000'000;
    const Json whole = parse_json(text);
    const long needed = 1'000'000 - allocations_left;
    allocations_left = -1;
    ASSERT_GT(needed, 100);

    for (long succeeding = 0; succeeding < needed; ++succeeding) {
        bool failed = false;
        allocations_left = succeeding;
        try {
            parse_json(text);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocations_left = -1;
        EXPECT_TRUE(failed) << "with " << succeeding << " allocations";
    }
    EXPECT_EQ(parse_json(text), whole);
}

// Checking the elements of an unread list allocates nothing: texts, escapes, big numbers and nesting cost
// no more than as many zeros, whose places alone are kept.
TEST(ParseJsonMemory, CheckingAnUnreadListAllocatesNothing) {
    static constexpr std::array<std::string_view, 2> PATH = {"data", "integrations"};
    const auto allocations = [](const std::string& element) {
        std::string text = R"({"data": {"integrations": [)";
        for (int i = 0; i < 40; ++i) text += (i > 0 ? ", " : "") + element;
        text += "]}}";
        allocations_left = 1'000'000;
        const DeferringRead read = parse_json_deferring(text, PATH);
        const long used = 1'000'000 - allocations_left;
        allocations_left = -1;
        EXPECT_EQ(read.deferred->size(), 40u);
        return used;
    };
    EXPECT_EQ(
        allocations(R"({"connector": "a text longer than the short-string buffer", "user": "a\ud800b\n\u00e9",
                              "id": 123456789012345678901, "scopes": [1, [2, {"k": 3.5e400}]]})"),
        allocations("0"));
}

}  // namespace
}  // namespace mivo_cli
