// JSON reading and writing: member order kept, depth bounded, malformed text its own error kind.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mivo_cli {

using Json = nlohmann::ordered_json;

inline constexpr int JSON_MAX_DEPTH = 512;

// Malformed JSON text, the empty text included.
class JsonParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Well-formed JSON nested deeper than JSON_MAX_DEPTH. Deliberately not a JsonParseError.
class JsonDepthError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be written: text that is not valid UTF-8, or nesting past JSON_MAX_DEPTH.
class JsonWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A number beyond the range of a double counts as malformed too: it cannot be read as written.
Json parse_json(std::string_view text);

// Indent of two blanks, members in order, every character outside U+0020..U+007E escaped, no final
// line break.
std::string write_json(const Json& value);

}  // namespace mivo_cli
