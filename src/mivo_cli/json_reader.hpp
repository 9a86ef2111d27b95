// The JSON reader behind parse_json: one pass over the text, straight into the value, bounded as json.hpp
// says.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_cli {

// JSON text never yields a binary value, so one of this subtype is always an integer beyond 64 bits, held
// as the digits it was written with.
inline constexpr std::uint64_t JSON_BIG_INTEGER = 0x6269;

// A binary value of this subtype stands for an array that was checked but not built (see parse_json): its
// bytes are the JsonSpans of its elements.
inline constexpr std::uint64_t JSON_DEFERRED_ARRAY = 0x6461;

// Where an element of a deferred array lies in the text that was read. A reply is far below 4 GiB.
struct JsonSpan {
    std::uint32_t offset;
    std::uint32_t size;
};

// The text is not JSON. The reader does not say why: parse_json asks the library, which words it.
struct MalformedJson {};

// The text with what the library refuses and the reader takes, lone surrogate escapes and numbers beyond a
// double, each replaced by a token of the same length that the library takes, so that the library finds
// the reader's fault at its place. Walked as the library's lexer walks it up to its first fault; what
// follows a fault does not matter.
std::string as_the_library_may_read(std::string_view text);

// Reads `text` into `into`. Throws MalformedJson, JsonDepthError, JsonSizeError, or std::bad_alloc with what
// was built freed. Accepts what the library's reader accepts, with a leading byte order mark, and also lone
// surrogate escapes. An array at `deferred` (member names from the top object down) is checked but left
// unbuilt. `levels`: what reading needs, kept from one text to the next.
void read_json(Json& into, std::string_view text, std::span<const std::string_view> deferred,
               std::vector<std::unique_ptr<json_reading::Level>>& levels);

// The code point of the four hexadecimal digits that begin `text` (those of a \u escape), or -1.
long json_hex4(std::string_view text);

inline bool is_high_surrogate(long c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(long c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The message of a JsonDepthError, which the writer gives too.
std::string json_too_deep_message();

}  // namespace mivo_cli
