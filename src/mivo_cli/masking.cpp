#include "mivo_cli/masking.hpp"

#include <cstdint>
#include <cstdio>

#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace {

// Byte offset at which code point number `index` of UTF-8 text starts; the text's size when it has fewer.
// Stray bytes count one each, as in code_point_count.
std::size_t code_point_offset(std::string_view text, std::int64_t index) {
    std::size_t pos = 0;
    for (std::int64_t seen = 0; seen < index && pos < text.size(); ++seen) next_code_point(text, pos);
    return pos;
}

// The first `count` code points (all of the text when it has fewer).
std::string_view first(std::string_view text, std::int64_t count) {
    return text.substr(0, code_point_offset(text, count));
}

// The last `count` code points (all of the text when it has fewer).
std::string_view last(std::string_view text, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(code_point_count(text));
    return count >= length ? text : text.substr(code_point_offset(text, length - count));
}

}  // namespace

std::string mask_string(std::string_view api_key, int visible_rear, int visible_front,
                        const std::optional<std::string>& preserve_prefix, int min_mask_length) {
    const auto length = static_cast<std::int64_t>(code_point_count(api_key));
    if (length <= min_mask_length) return std::string(api_key);
    if (preserve_prefix && !preserve_prefix->empty() && api_key.starts_with(*preserve_prefix)) {
        std::string masked = *preserve_prefix + "...";
        if (visible_rear > 0) masked += last(api_key, visible_rear);
        return masked;
    }
    if (visible_front > 0 && visible_rear > 0) {
        // 64 bits: the sum of two ints must not overflow.
        if (std::int64_t{visible_front} + visible_rear >= length) return std::string(api_key);
        return std::string(first(api_key, visible_front)) + "..." + std::string(last(api_key, visible_rear));
    }
    if (visible_front > 0 && visible_rear == 0) return std::string(first(api_key, visible_front)) + "...";
    if (visible_rear > 0) return "..." + std::string(last(api_key, visible_rear));
    return "...";
}

std::string mask_client_key(std::string_view api_key, int visible_rear) {
    return mask_string(api_key, visible_rear, 0, std::string(settings::CLIENT_KEY_PREFIX), 12);
}

std::string mask_token(std::string_view token, int visible_front, int visible_rear) {
    return mask_string(token, visible_rear, visible_front, std::nullopt, 10);
}

std::string format_datetime(const DateTime& dt) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                  dt.minute, dt.second);
    return text;
}

std::string format_connector_status(bool has_integration) {
    if (has_integration) return std::string(Colors::GREEN) + "\u2713 Active" + std::string(Colors::RESET);
    return std::string(Colors::RED) + "\u2717 Inactive" + std::string(Colors::RESET);
}

}  // namespace mivo_cli
