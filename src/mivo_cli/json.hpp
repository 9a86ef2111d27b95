// JSON reading and writing: member order kept, depth and size bounded, malformed text its own error kind.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivo_cli {

using Json = nlohmann::ordered_json;

inline constexpr int JSON_MAX_DEPTH = 512;

// Every value counts, containers and the values of members too. With the size limit of a reply this bounds
// the memory that reading one may take.
inline constexpr std::size_t JSON_MAX_VALUES = 1'000'000;

// JSON text never yields a binary value, so one of this subtype is always an integer beyond 64 bits, held
// as the digits it was written with. It stays in the value, where any number may be, so that whatever
// takes a number (an identifier, the display) finds it there.
inline constexpr std::uint64_t JSON_BIG_INTEGER = 0x6269;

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

// The message of a JsonDepthError, which the writer gives too.
std::string json_too_deep_message();

// Well-formed JSON that holds more than JSON_MAX_VALUES values. Not a JsonParseError either.
class JsonSizeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be written: text that is not valid UTF-8 (but for the lone surrogates the reader
// keeps), an integer beyond 64 bits, infinity, or nesting past JSON_MAX_DEPTH.
class JsonWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where an element of an array left unread lies in the text that was read. A reply is far below 4 GiB.
struct JsonSpan {
    std::uint32_t offset;
    std::uint32_t size;
};

// The elements of an array left unread: their texts, within the text that was read. Each reads with
// parse_json.
class DeferredElements {
  public:
    DeferredElements(std::vector<JsonSpan> places, std::string_view text)
        : places_(std::move(places)), text_(text) {}

    std::size_t size() const { return places_.size(); }
    std::string_view operator[](std::size_t index) const {
        return text_.substr(places_[index].offset, places_[index].size);
    }

  private:
    std::vector<JsonSpan> places_;
    std::string_view text_;
};

// A value read with one array left unread: an empty array stands at its place in `value`.
struct DeferringRead {
    Json value;
    std::optional<DeferredElements> deferred;  // when `value` holds the array at the path
};

// The reader's entry points; they and the whole of what reading a text means are in json_reader.cpp.

// The whole text is read: a NUL byte anywhere makes it malformed. An integer beyond 64 bits keeps its
// digits (see integer_text). A lone surrogate escape in a text becomes that surrogate's three-byte form
// (ED A0 80 for \ud800), which next_code_point reads back as the surrogate and write_json writes back as
// the escape. A number beyond the range of a double is infinity, one below it zero.
Json parse_json(std::string_view text);

// As parse_json, but an array at `deferred` (member names from the top object down) is checked and not
// built: its elements are handed back as their places in `text`, so that a large list is read one element
// at a time. Every fault, bound and error is the same as without it.
DeferringRead parse_json_deferring(std::string_view text, std::span<const std::string_view> deferred);

// Reads one text after another as parse_json does, and keeps the room that reading takes for the next: for
// the many small texts of a long list.
class JsonReader {
  public:
    JsonReader();
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // As parse_json.
    Json parse(std::string_view text);
    // The same into `value`: an empty container there (one that clear_json emptied) keeps its room for the
    // top value of the text, when that is a container of its type. After an error, `value` is not to be used.
    void parse_into(Json& value, std::string_view text);
    // As parse_json_deferring.
    DeferringRead parse_deferring(std::string_view text, std::span<const std::string_view> deferred);

  private:
    std::optional<std::vector<JsonSpan>> read(Json& value, std::string_view text,
                                              std::span<const std::string_view> deferred);

    struct Room;  // the levels of open containers, kept from one text to the next
    std::unique_ptr<Room> room_;
};

// Empties every container of the value from the innermost out. The library's destructor first moves a
// container's items to a stack that it allocates; for an empty container it allocates nothing, so a value
// emptied this way is freed faster, and also while memory is short. The recursion is as deep as the value.
void clear_json(Json& value);

// Indent of two blanks, members in order, every character outside U+0020..U+007E escaped, no final
// line break.
std::string write_json(const Json& value);

// The decimal text of an integer, also one beyond 64 bits as it was written; nothing for other values.
std::optional<std::string> integer_text(const Json& value);

// The library's name of the value's type, except that an integer beyond 64 bits is a "number" too.
std::string json_type_name(const Json& value);

}  // namespace mivo_cli
