// What the fuzz targets share: the input as text or JSON, and a broken expectation turned into a crash, which
// libFuzzer reports and keeps the input of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mivo_cli/json.hpp"

namespace mivo_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input read as JSON, or nothing when the reader refuses it as malformed, too deep or too large.
inline std::optional<mivo_cli::Json> read_json(const std::uint8_t* data, std::size_t size) {
    try {
        return mivo_cli::parse_json(as_text(data, size));
    } catch (const mivo_cli::JsonParseError&) {
    } catch (const mivo_cli::JsonDepthError&) {
    } catch (const mivo_cli::JsonSizeError&) {
    }
    return std::nullopt;
}

inline void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
}

// Shows both texts before the crash, so that a mismatch can be told without rerunning the input.
inline void expect_equal(const std::string& actual, const std::string& expected, const char* what) {
    if (actual == expected) return;
    std::fprintf(stderr, "got:      %s\nexpected: %s\n", actual.c_str(), expected.c_str());
    expect(false, what);
}

}  // namespace mivo_fuzz
