// The two questions asked at the terminal: a text answer and a yes/no answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivo_cli {

std::string prompt_for_input(std::string_view prompt, const std::optional<std::string>& default_value = {},
                             bool hide = false, bool required = true);
bool confirm_action(std::string_view message, bool default_value = false);

}  // namespace mivo_cli
