// A user's integration entries, objects as the service sent them, walked in order.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_cli::api {

// The entries of a reply are read from its text one at a time as they are walked, into one value that each
// next entry takes over, so that a large list never takes memory all at once. Entries built in memory (those
// of a reply read whole, or made by the program) have no text to be read from: writing them out to read them
// back would cost more than it spares, and the writer refuses integers beyond 64 bits. So they are kept as
// values.
class IntegrationEntries {
  public:
    IntegrationEntries() = default;
    explicit IntegrationEntries(std::vector<Json> entries) : entries_(std::move(entries)) {}
    // `elements`: texts of JSON values (checked already) within `text`.
    IntegrationEntries(std::shared_ptr<const std::string> text, DeferredElements elements)
        : text_(std::move(text)), elements_(std::move(elements)) {}

    std::size_t size() const { return elements_ ? elements_->size() : entries_.size(); }
    // The index of the first entry that is not a JSON object, if any.
    std::optional<std::size_t> first_not_an_object() const;
    bool empty() const { return size() == 0; }

    // An entry read from the text stays until the iterator moves on.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Json;
        using difference_type = std::ptrdiff_t;
        using pointer = const Json*;
        using reference = const Json&;

        const Json& operator*() const;
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        friend class IntegrationEntries;

        // One walk reads with one reader, into one value.
        struct Walk {
            JsonReader reader;
            Json entry;
            std::optional<std::size_t> index;  // of the entry that `entry` holds
        };

        Iterator(const IntegrationEntries& entries, std::size_t index, std::shared_ptr<Walk> walk)
            : entries_(&entries), index_(index), walk_(std::move(walk)) {}

        const IntegrationEntries* entries_;
        std::size_t index_;
        std::shared_ptr<Walk> walk_;  // for entries read from a text
    };
    Iterator begin() const { return {*this, 0, elements_ ? std::make_shared<Iterator::Walk>() : nullptr}; }
    Iterator end() const { return {*this, size(), nullptr}; }

  private:
    std::vector<Json> entries_;
    std::shared_ptr<const std::string> text_;   // that `elements_` lie in
    std::optional<DeferredElements> elements_;  // when the entries are read from a text
};

}  // namespace mivo_cli::api
