// DateTime::parse on any text; what it accepts comes back unchanged from its ISO and display forms.
#include "mivo_cli/datetime.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "check.hpp"

using mivo_cli::DateTime;
using mivo_fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DateTime value;
    try {
        value = DateTime::parse(mivo_fuzz::as_text(data, size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    expect(DateTime::parse(value.to_iso()) == value, "to_iso reads back as the same value");
    expect(DateTime::parse(value.to_text()) == value, "to_text reads back as the same value");
    return 0;
}
