// Reading the members of an integration entry, a JSON object as the service sent it. Header-only: three
// small lookups.
#pragma once

#include <string_view>

#include "mivo_cli/json.hpp"

namespace mivo_cli::commands {

// The member, or null when the entry has none (or is not an object).
inline const Json* find_entry_member(const Json& entry, std::string_view key) {
    if (!entry.is_object()) return nullptr;
    const auto found = entry.find(key);
    return found != entry.end() ? &*found : nullptr;
}

// The member, or `fallback` when the entry has none (or is not an object).
inline Json entry_member(const Json& entry, std::string_view key, const Json& fallback = nullptr) {
    const Json* member = find_entry_member(entry, key);
    return member != nullptr ? *member : fallback;
}

// Exact equality with a text: a member that is absent or not a text equals nothing.
inline bool entry_member_is(const Json& entry, std::string_view key, std::string_view text) {
    if (!entry.is_object()) return false;
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

}  // namespace mivo_cli::commands
