// The records the service's replies are read into. Each is built from one JSON object, taken by value so
// that a reply's object is moved in, not copied; every failing field is named in one ValidationError.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/datetime.hpp"
#include "mivo_cli/json.hpp"

namespace mivo_cli::api {

class ValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A user's integration entries, objects as the service sent them, read in order. Those of a reply are read
// from its text one at a time as they are walked, so that a large list never takes memory all at once.
class IntegrationEntries {
  public:
    IntegrationEntries() = default;
    explicit IntegrationEntries(std::vector<Json> entries) : entries_(std::move(entries)) {}
    // `elements`: texts of JSON objects (checked already) within `text`.
    IntegrationEntries(std::shared_ptr<const std::string> text, std::vector<std::string_view> elements)
        : text_(std::move(text)), elements_(std::move(elements)) {}

    std::size_t size() const { return text_ ? elements_.size() : entries_.size(); }
    bool empty() const { return size() == 0; }
    Json operator[](std::size_t index) const;

    // Gives each entry by value; one walk reads with one reader.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Json;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Json;

        Iterator(const IntegrationEntries& entries, std::size_t index)
            : entries_(&entries), index_(index), reader_(std::make_shared<JsonReader>()) {}
        Json operator*() const { return entries_->read(index_, *reader_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        const IntegrationEntries* entries_;
        std::size_t index_;
        std::shared_ptr<JsonReader> reader_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

  private:
    Json read(std::size_t index, JsonReader& reader) const;

    std::vector<Json> entries_;
    std::shared_ptr<const std::string> text_;  // when the entries are read from it
    std::vector<std::string_view> elements_;
};

struct MivoUser {
    std::string id;
    std::string identifier;
    std::string secret_preview;
    bool is_active = true;
    std::string client_id;
    IntegrationEntries integrations;

    // `text`: the reply that `value` was read from, when it holds the entries as a deferred array.
    static MivoUser from_json(Json value, std::shared_ptr<const std::string> text = nullptr);
};

struct CreatedMivoUser : MivoUser {
    std::string secret;

    static CreatedMivoUser from_json(Json value);
};

struct MivoToken {
    std::string token;
    std::string token_type = "Bearer";
    DateTime expires_at = DateTime::now_local();  // the default is the time the record is built
    bool is_revoked = false;
    std::string user_id;

    static MivoToken from_json(Json value);
};

struct IntegrationDetail {
    std::string connector;
    std::string user_identifier;
    std::string auth_string;
    std::vector<std::string> auth_scopes;
    bool selected = false;

    static IntegrationDetail from_json(Json value);
};

}  // namespace mivo_cli::api
