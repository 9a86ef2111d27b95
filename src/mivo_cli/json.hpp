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

Json parse_json(std::string_view text);

// Indent of two blanks, members in order, every character outside ASCII escaped, no final line break.
// Throws JsonWriteError for text that is not valid UTF-8 or nesting past JSON_MAX_DEPTH.
std::string write_json(const Json& value);

class JsonWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mivo_cli
