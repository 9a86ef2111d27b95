// Whole-number option values of the fake service programs.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace mivo_test {

// The whole of `text` as a number from low to high, or nothing.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, Number low, Number high) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace mivo_test
