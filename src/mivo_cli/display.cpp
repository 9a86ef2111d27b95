#include "mivo_cli/display.hpp"

namespace mivo_cli {

std::string display_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string inner_display_text(const Json& value) { return display_text(value); }

bool counts_as_true(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

}  // namespace mivo_cli
