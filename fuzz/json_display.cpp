// The JSON reader on any bytes; for what it accepts, the display texts, the truth test and the writer.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "check.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/json.hpp"
#include "mivo_cli/utf8.hpp"

using mivo_cli::Json;
using mivo_fuzz::expect;

namespace {

// Inner display texts land in tables and status lines: no control character may reach the terminal
// unescaped, and the text stays well-formed UTF-8 (a stray byte reads as a lone surrogate).
void expect_safe_for_terminal(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = mivo_cli::next_code_point(text, pos);
        expect(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "no control character in an inner display text");
        expect(c < 0xD800 || c > 0xDFFF, "an inner display text is well-formed UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> read = mivo_fuzz::read_json(data, size);
    if (!read) return 0;
    const Json& value = *read;

    const std::string shown = mivo_cli::display_text(value);
    expect_safe_for_terminal(mivo_cli::inner_display_text(value));
    expect(!mivo_cli::has_surrogate(mivo_cli::without_surrogates(shown)),
           "a text on its own is written as UTF-8");
    mivo_cli::counts_as_true(value);
    if (const auto digits = mivo_cli::integer_text(value))
        expect(shown == *digits, "an integer shows as written");
    if (value.is_number_float()) {
        double read_back = 0;
        const auto [end, ec] = std::from_chars(shown.data(), shown.data() + shown.size(), read_back);
        expect(ec == std::errc() && end == shown.data() + shown.size(), "a real shows as a number");
        expect(read_back == value.get<double>(), "a real's display text reads back as the same number");
        expect(shown.find_first_of(".e") != std::string::npos || std::isinf(read_back),
               "a real never shows as an integer");
    }

    // The writer refuses only an integer beyond 64 bits and infinity, which JSON has no way to write as
    // read; everything else comes back unchanged, and is what the library's builder builds.
    std::string written;
    try {
        written = mivo_cli::write_json(value);
    } catch (const mivo_cli::JsonWriteError&) {
        return 0;
    }
    expect(mivo_cli::parse_json(written) == value, "written JSON reads back equal");
    // A lone surrogate that a repeated key dropped again leaves a value that can be written, of a text the
    // library refuses; fuzz_json_reader compares the two readers on such texts too.
    const std::string_view text = mivo_fuzz::as_text(data, size);
    if (Json::accept(text))
        expect(value == Json::parse(text), "the reader builds what the library's own builder builds");
    return 0;
}
