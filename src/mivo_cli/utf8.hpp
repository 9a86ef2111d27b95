// Walking UTF-8 text one code point at a time. Header-only, so the walk inlines into each loop over text.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivo_cli {

// The code point that starts at `pos`; `pos` moves past it. A surrogate in the three-byte form that the JSON
// reader gives a lone surrogate escape (ED A0 80 for U+D800) is read as that surrogate. Any other byte that
// does not begin a well-formed sequence stands alone, as the lone surrogate U+DC80..U+DCFF that carries it,
// so invalid text counts one code point per stray byte and each such byte can still be shown.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t start = pos;
    UChar32 c = 0;
    U8_NEXT(bytes, pos, text.size(), c);
    if (c >= 0) return static_cast<char32_t>(c);
    if (bytes[start] == 0xED && text.size() - start >= 3 && (bytes[start + 1] & 0xE0) == 0xA0 &&
        (bytes[start + 2] & 0xC0) == 0x80) {
        pos = start + 3;
        return 0xD000 | ((bytes[start + 1] & 0x3Fu) << 6) | (bytes[start + 2] & 0x3Fu);
    }
    pos = start + 1;
    return 0xDC00 + bytes[start];
}

// The bidi formatting characters (ALM, LRM, RLM, the embeddings, overrides and isolates) and the line and
// paragraph separators: each reorders or breaks the text around it on a terminal, so a text that holds one
// can show as another. The joiners and other format characters that scripts and emoji need are not among
// them.
inline bool reorders_text(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Appends the UTF-8 form of `c`; a surrogate takes the three-byte form that next_code_point reads back.
inline void append_code_point(std::string& out, char32_t c) {
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), length);
}

// Whether a surrogate in the three-byte form starts at `pos`: that form is not UTF-8.
inline bool is_surrogate_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    const char32_t c = next_code_point(text, end);
    return end - pos == 3 && c >= 0xD800 && c <= 0xDFFF;
}

// Whether the text is to go through without_surrogates before it is written.
inline bool has_surrogate(std::string_view text) {
    for (std::size_t pos = text.find('\xED'); pos != std::string_view::npos;
         pos = text.find('\xED', pos + 1)) {
        if (is_surrogate_at(text, pos)) return true;
    }
    return false;
}

// The text with each surrogate in the three-byte form replaced by U+FFFD, so that it is written as UTF-8.
// Other bytes, stray ones included, stay as they are.
inline std::string without_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_surrogate_at(text, pos)) {
            out += "\uFFFD";
            pos += 3;
        } else {
            out += text[pos++];
        }
    }
    return out;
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
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.size();  // ASCII, the usual case: a byte is a code point
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
    return count;
}

}  // namespace mivo_cli
