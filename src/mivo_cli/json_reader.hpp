// What the JSON reader shares with the builder, the writer and the fuzz target. The reader itself, and the
// whole of what reading a text means (see parse_json), is in json_reader.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mivo_cli/json.hpp"

namespace mivo_cli {

// JSON text never yields a binary value, so one of this subtype is always an integer beyond 64 bits, held
// as the digits it was written with. It stays in the value, where any number may be, so that whatever
// takes a number (an identifier, the display) finds it there.
inline constexpr std::uint64_t JSON_BIG_INTEGER = 0x6269;

// The text with what the library refuses and the reader takes, lone surrogate escapes and numbers beyond a
// double, each replaced by a token of the same length that the library takes, so that the library finds
// the reader's fault at its place. Walked as the library's lexer walks it up to its first fault; what
// follows a fault does not matter.
std::string as_the_library_may_read(std::string_view text);

// The message of a JsonDepthError, which the writer gives too.
std::string json_too_deep_message();

}  // namespace mivo_cli
