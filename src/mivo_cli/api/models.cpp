/*
 * Turns one parsed JSON object into one of the API records and gathers every failing field into a
 * single ValidationError. A FieldReader first insists on an object; each required or optional call
 * then looks up one member, runs a converter on it and records "name: reason" when it fails.
 * finish throws once with all reasons, in call order. Both user records share one field list,
 * whose integrations come either from the object's own array, moved out, or from entries handed in
 * unread.
 */
#include "mivo_cli/api/models.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace mivo_cli::api {

namespace {

// Why a value does not convert; empty when it does.
using Problem = std::optional<std::string>;

Problem read_text(const Json& value, std::string& out) {
    if (!value.is_string()) return "input should be a valid string";
    out = value.get<std::string>();
    return std::nullopt;
}

// Identifiers may come as integers, of any size; they are kept as their decimal text.
Problem read_id(const Json& value, std::string& out) {
    // When integer_text yields digits, they are stored as the identifier; any other value must be
    // text, so null or a boolean fails with the string reason.
    if (auto digits = integer_text(value)) {
        out = std::move(*digits);
        return std::nullopt;
    }
    return read_text(value, out);
}

Problem read_bool(const Json& value, bool& out) {
    if (!value.is_boolean()) return "input should be a valid boolean";
    out = value.get<bool>();
    return std::nullopt;
}

Problem read_datetime(const Json& value, DateTime& out) {
    static constexpr std::string_view REASON = "input should be a valid datetime";
    if (!value.is_string()) return std::string(REASON);
    try {
        // Only invalid_argument from DateTime::parse becomes a reason, with its message appended
        // after a comma; since the assignment never happens on a throw, `out` keeps its old value.
        out = DateTime::parse(value.get_ref<const std::string&>());
    } catch (const std::invalid_argument& e) {
        return std::string(REASON) + ", " + e.what();
    }
    return std::nullopt;
}

Problem not_an_object(std::size_t index) {
    return "item " + std::to_string(index) + " should be a valid object";
}

// Only the first bad element is named, so a huge reply cannot make a huge message. A list that was built is
// moved out of `value` whole; one left unread is taken as it is (`value` is an empty array in its place).
Problem read_entries(Json& value, std::optional<IntegrationEntries>& unread, IntegrationEntries& out) {
    if (!unread && !value.is_array()) return "input should be a valid list";
    IntegrationEntries entries =
        unread ? std::move(*unread) : IntegrationEntries(std::move(value.get_ref<Json::array_t&>()));
    // On a non-object element, say at index 3, the reason is "item 3 should be a valid object" and
    // `out` keeps its default.
    if (const auto bad = entries.first_not_an_object()) return not_an_object(*bad);
    out = std::move(entries);
    return std::nullopt;
}

Problem read_texts(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return "input should be a valid list";
    // Built in a local list so that `out` is only replaced when every item is text; ["a", 1] gives
    // "item 1 should be a valid string".
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) return "item " + std::to_string(i) + " should be a valid string";
        texts.push_back(value[i].get<std::string>());
    }
    out = std::move(texts);
    return std::nullopt;
}

std::string error_text(std::string_view record, const std::vector<std::string>& errors) {
    // One error for MivoUser gives "1 validation error for MivoUser: id: field required"; two or
    // more use the plural and are joined by "; ".
    std::string text = std::to_string(errors.size()) +
                       (errors.size() == 1 ? " validation error" : " validation errors") + " for " +
                       std::string(record) + ": ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) text += "; ";
        text += errors[i];
    }
    return text;
}

// Reads the fields of one record from a JSON object in declaration order and collects what fails.
class FieldReader {
  public:
    FieldReader(Json& value, std::string_view record) : value_(value), record_(record) {
        // A non-object fails at once, as a one-error message, before any field is read.
        if (!value.is_object()) throw ValidationError(error_text(record, {"input should be a valid object"}));
    }

    // An absent member leaves the field at its default. `convert` may move the member's value out.
    template <typename T, typename Convert>
    void optional(std::string_view name, T& field, Convert convert) {
        const auto member = value_.find(name);
        if (member == value_.end()) return;
        if (Problem problem = convert(*member, field)) errors_.push_back(std::string(name) + ": " + *problem);
    }

    template <typename T, typename Convert>
    void required(std::string_view name, T& field, Convert convert) {
        // A member that is present but null still counts as present and goes to the converter,
        // which then names its own reason.
        if (!value_.contains(name)) {
            errors_.push_back(std::string(name) + ": field required");
            return;
        }
        optional(name, field, convert);
    }

    void finish() const {
        // Must follow the last field read; until it runs, collected errors are not reported.
        if (!errors_.empty()) throw ValidationError(error_text(record_, errors_));
    }

  private:
    // Refers to the caller's JSON, which must outlive the reader; from_json passes its own
    // by-value parameter.
    Json& value_;
    std::string_view record_;
    std::vector<std::string> errors_;
};

void read_user_fields(FieldReader& in, MivoUser& user, std::optional<IntegrationEntries>& unread) {
    in.required("id", user.id, read_id);
    in.optional("identifier", user.identifier, read_text);
    in.optional("secret_preview", user.secret_preview, read_text);
    in.optional("is_active", user.is_active, read_bool);
    in.optional("client_id", user.client_id, read_id);
    // The lambda carries the deferred entries into read_entries; if the object has no
    // "integrations" member they are never used and the list keeps its default.
    in.optional("integrations", user.integrations,
                [&unread](Json& value, IntegrationEntries& out) { return read_entries(value, unread, out); });
}

}  // namespace

MivoUser MivoUser::from_json(Json value, std::optional<IntegrationEntries> unread) {
    FieldReader in(value, "MivoUser");
    MivoUser user;
    read_user_fields(in, user, unread);
    in.finish();
    return user;
}

CreatedMivoUser CreatedMivoUser::from_json(Json value) {
    FieldReader in(value, "CreatedMivoUser");
    CreatedMivoUser user;
    // Here no entries are deferred, so the list is read from the object itself.
    std::optional<IntegrationEntries> unread;
    read_user_fields(in, user, unread);
    in.optional("secret", user.secret, read_text);
    in.finish();
    return user;
}

MivoToken MivoToken::from_json(Json value) {
    FieldReader in(value, "MivoToken");
    MivoToken token;
    in.required("token", token.token, read_text);
    in.optional("token_type", token.token_type, read_text);
    // When absent, expires_at keeps the time the record was built.
    in.optional("expires_at", token.expires_at, read_datetime);
    in.optional("is_revoked", token.is_revoked, read_bool);
    in.optional("user_id", token.user_id, read_id);
    in.finish();
    return token;
}

IntegrationDetail IntegrationDetail::from_json(Json value) {
    FieldReader in(value, "IntegrationDetail");
    IntegrationDetail detail;
    in.required("connector", detail.connector, read_text);
    in.required("user_identifier", detail.user_identifier, read_text);
    in.required("auth_string", detail.auth_string, read_text);
    in.required("auth_scopes", detail.auth_scopes, read_texts);
    in.optional("selected", detail.selected, read_bool);
    in.finish();
    return detail;
}

}  // namespace mivo_cli::api
