// Reading the members of an integration entry, a JSON object as the service sent it.
#pragma once

#include <string_view>

#include "mivo_cli/json.hpp"

namespace mivo_cli::commands {

// The member, or `fallback` when the entry has none (or is not an object).
inline Json entry_member(const Json& entry, std::string_view key, const Json& fallback = nullptr) {
    if (!entry.is_object()) return fallback;
    const auto found = entry.find(key);
    return found != entry.end() ? *found : fallback;
}

// Exact equality with a text: a member that is absent or not a text equals nothing.
inline bool entry_member_is(const Json& entry, std::string_view key, std::string_view text) {
    if (!entry.is_object()) return false;
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

}  // namespace mivo_cli::commands
