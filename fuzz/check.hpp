// What the fuzz targets share: the input as text, and a broken expectation turned into a crash, which
// libFuzzer reports and keeps the input of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mivo_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
}

}  // namespace mivo_fuzz
