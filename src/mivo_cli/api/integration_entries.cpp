#include "mivo_cli/api/integration_entries.hpp"

namespace mivo_cli::api {

std::optional<std::size_t> IntegrationEntries::first_not_an_object() const {
    for (std::size_t i = 0; i < size(); ++i) {
        // An element left unread was checked: it is an object when its text begins as one.
        if (elements_ ? (*elements_)[i].front() != '{' : !entries_[i].is_object()) return i;
    }
    return std::nullopt;
}

const Json& IntegrationEntries::Iterator::operator*() const {
    if (!walk_) return entries_->entries_[index_];
    if (walk_->index != index_) {
        // The entry before is emptied, which frees it without the library's stack of its values, and the next
        // is read into its room.
        clear_json(walk_->entry);
        walk_->reader.parse_into(walk_->entry, (*entries_->elements_)[index_]);
        walk_->index = index_;
    }
    return walk_->entry;
}

}  // namespace mivo_cli::api
