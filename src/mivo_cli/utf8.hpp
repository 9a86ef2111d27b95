// Walking UTF-8 text one code point at a time. Header-only, so the walk inlines into each loop over text.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mivo_cli {

// The code point that starts at `pos`; `pos` moves past it. A byte that does not begin a well-formed
// sequence stands alone, as the lone surrogate U+DC80..U+DCFF that carries it, so invalid text counts
// one code point per stray byte and each such byte can still be shown.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t start = pos;
    UChar32 c = 0;
    U8_NEXT(bytes, pos, text.size(), c);
    if (c < 0) {
        pos = start + 1;
        return 0xDC00 + bytes[start];
    }
    return static_cast<char32_t>(c);
}

// True when every byte belongs to a well-formed sequence. A stray byte comes back as a surrogate, which
// well-formed UTF-8 never encodes.
inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (c >= 0xD800 && c <= 0xDFFF) return false;
    }
    return true;
}

// Number of code points in UTF-8 text (a stray byte counts one, as next_code_point takes it).
inline std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
    return count;
}

}  // namespace mivo_cli
