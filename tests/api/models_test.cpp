/*
 * Tests that each record (MivoUser, CreatedMivoUser, MivoToken, IntegrationDetail) builds from a
 * JSON object through from_json. Absent optional members get defaults, and a value of the wrong
 * kind is refused with a ValidationError whose full text is compared. The field tables pair a
 * record's minimal valid object with a reader lambda. check_values adds one member to that base,
 * builds the record, and compares either the field as text or the exact refusal. Integration
 * entries are checked on two paths: an already parsed object, and a reply read by
 * parse_json_deferring, which leaves the entries as text until they are walked. Messages take the
 * form "N validation error(s) for Record: field: reason", with reasons joined by "; ".
 */
#include "mivo_cli/api/models.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_cli::api {
namespace {

// The text of the ValidationError that building throws, or nothing when it builds.
template <typename Build>
std::optional<std::string> error_of(Build build) {
    // Only ValidationError is caught, so any other exception escapes and fails the test; nullopt
    // means the build returned without throwing.
    try {
        build();
    } catch (const ValidationError& e) {
        return e.what();
    }
    return std::nullopt;
}

// A minimal valid object of each record, to which a case adds one member.
const Json USER_BASE = {{"id", "u1"}};
const Json TOKEN_BASE = {{"token", "t"}};
// These are the four members whose absence IntegrationDetail reports as "field required", so a
// case that adds or replaces one member tests that member alone.
const Json DETAIL_BASE = {{"connector", "github"},
                          {"user_identifier", "ann"},
                          {"auth_string", "{}"},
                          {"auth_scopes", Json::array()}};

// The base is taken by value, so each call edits a copy and the shared base constants stay
// unchanged. An existing member of the same name is overwritten, which is how cases replace a
// required member with a bad value.
Json with(Json base, const std::string& name, const Json& value) {
    base[name] = value;
    return base;
}

// A user read as the service's reply is: the entries left in the reply's text until they are walked.
MivoUser user_from_reply(const std::string& entries_text) {
    // These names give the path data then integrations, the member whose value
    // parse_json_deferring is asked to leave unparsed.
    static constexpr std::array<std::string_view, 2> ENTRIES = {"data", "integrations"};
    // The text is shared so that the IntegrationEntries built below can hold it together with the
    // deferred part after this function returns.
    auto text = std::make_shared<const std::string>(R"({"data": {"id": "u1", "integrations": )" +
                                                    entries_text + "}}");
    DeferringRead read = parse_json_deferring(*text, ENTRIES);
    std::optional<IntegrationEntries> unread;
    // An unread entry list is passed on only when the reader deferred something; otherwise
    // from_json gets nullopt and reads the data object alone.
    if (read.deferred) unread.emplace(text, std::move(*read.deferred));
    // A bad entry list makes this call throw at build time, with the same message as the parsed
    // path, as the list-field test checks.
    return MivoUser::from_json(std::move(read.value["data"]), std::move(unread));
}

// The list is walked through its iterators, which is the point where a reply-built user reads its
// deferred entries.
std::vector<Json> entries_of(const MivoUser& user) {
    return {user.integrations.begin(), user.integrations.end()};
}

// std::tie gives a tuple of references that compares field by field, year first, so EXPECT_LE can
// order two times; utc_offset_minutes is not part of it.
auto fields(const DateTime& t) {
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond);
}

TEST(MivoUser, IdAloneGivesTheDefaults) {
    // The second object shows that unknown members such as "success", or a null "extra", are
    // ignored and leave every default as it is.
    for (const Json& data : {USER_BASE, Json{{"id", "u1"}, {"success", false}, {"extra", nullptr}}}) {
        const MivoUser user = MivoUser::from_json(data);
        EXPECT_EQ(user.id, "u1");
        EXPECT_EQ(user.identifier, "");
        EXPECT_EQ(user.secret_preview, "");
        EXPECT_TRUE(user.is_active);
        EXPECT_EQ(user.client_id, "");
        EXPECT_TRUE(user.integrations.empty());
    }
    const CreatedMivoUser created = CreatedMivoUser::from_json(USER_BASE);
    EXPECT_EQ(created.id, "u1");
    EXPECT_TRUE(created.is_active);
    EXPECT_EQ(created.secret, "");
}

TEST(MivoUser, ReadsEveryField) {
    // The id is the number 12 and must come back as the text "12"; "secret" is read only by
    // CreatedMivoUser, which also holds every MivoUser field.
    const Json data =
        parse_json(R"({"id": 12, "identifier": "ann", "secret_preview": "ab…", "is_active": false,
        "client_id": "c9", "integrations": [{"connector": "github"}], "secret": "s3cr3t"})");
    const CreatedMivoUser user = CreatedMivoUser::from_json(data);
    EXPECT_EQ(user.id, "12");
    EXPECT_EQ(user.identifier, "ann");
    EXPECT_EQ(user.secret_preview, "ab…");
    EXPECT_FALSE(user.is_active);
    EXPECT_EQ(user.client_id, "c9");
    EXPECT_EQ(entries_of(user), (std::vector<Json>{Json{{"connector", "github"}}}));
    EXPECT_EQ(user.secret, "s3cr3t");
}

// Assigning a list to one record must leave another default-built record empty, so a default list
// may not be shared between records.
TEST(MivoUser, RecordsWithoutIntegrationsHoldTheirOwnLists) {
    MivoUser first = MivoUser::from_json(USER_BASE);
    const MivoUser second = MivoUser::from_json(USER_BASE);
    first.integrations = IntegrationEntries(std::vector<Json>{Json::object()});
    EXPECT_TRUE(second.integrations.empty());
}

TEST(MivoUser, KeepsIntegrationEntriesUntouchedAndInOrder) {
    // The entries include an integer at the top of the unsigned 64-bit range, a float, nested
    // values, an empty object and a repeated key, so any rewrite of numbers or members would show.
    const std::string entries_text = R"([
        {"connector": "github", "id": 7, "selected": 1, "score": 1.5, "big": 18446744073709551615},
        {"connector": "google", "nested": {"a": [1, {"b": null}]}, "selected": "yes"},
        {},
        {"user_identifier": "ann@example.com", "user_identifier": "last"}
    ])";
    const Json entries = parse_json(entries_text);
    // The same entries are checked once as a parsed object and once left unread in reply text, and
    // both paths must give equal results.
    for (const MivoUser& user :
         {MivoUser::from_json(with(USER_BASE, "integrations", entries)), user_from_reply(entries_text)}) {
        ASSERT_EQ(user.integrations.size(), 4u);
        const std::vector<Json> walked = entries_of(user);
        EXPECT_EQ(walked, entries.get<std::vector<Json>>());
        // The dump() text is compared as well as the values, so that a change in member order or
        // number kind is caught.
        for (std::size_t i = 0; i < walked.size(); ++i)
            EXPECT_EQ(walked[i].dump(), entries[i].dump()) << "member order or number kind changed";
    }
    // An empty array that is deferred must still give an empty list.
    EXPECT_TRUE(user_from_reply("[]").integrations.empty());
}

TEST(MivoToken, TokenAloneGivesTheDefaultsAndTheTimeItWasBuilt) {
    // Without expires_at, the expiry is the local time at build with no offset, so it must fall
    // between two now_local readings taken around the build.
    const DateTime before = DateTime::now_local();
    const MivoToken token = MivoToken::from_json(TOKEN_BASE);
    const DateTime after = DateTime::now_local();
    EXPECT_EQ(token.token, "t");
    EXPECT_EQ(token.token_type, "Bearer");
    EXPECT_FALSE(token.is_revoked);
    EXPECT_EQ(token.user_id, "");
    EXPECT_FALSE(token.expires_at.utc_offset_minutes.has_value());
    EXPECT_LE(fields(before), fields(token.expires_at));
    EXPECT_LE(fields(token.expires_at), fields(after));
}

TEST(MivoToken, ExpiryKeepsItsZone) {
    // "Z" gives offset 0 and prints as +00:00. "-0130" without a colon gives -90 minutes. The
    // fraction ".5" prints as six digits, 500000. A space separator with no zone gives no offset
    // and no suffix.
    const std::vector<std::tuple<std::string, std::optional<int>, std::string>> cases = {
        {"2030-05-06T07:08:09Z", 0, "2030-05-06T07:08:09+00:00"},
        {"2030-05-06T07:08:09+07:00", 420, "2030-05-06T07:08:09+07:00"},
        {"2030-05-06T07:08:09.5-0130", -90, "2030-05-06T07:08:09.500000-01:30"},
        {"2030-05-06 07:08:09.123456", std::nullopt, "2030-05-06T07:08:09.123456"},
    };
    for (const auto& [text, offset, iso] : cases) {
        const MivoToken token = MivoToken::from_json(with(TOKEN_BASE, "expires_at", text));
        EXPECT_EQ(token.expires_at.utc_offset_minutes, offset) << text;
        EXPECT_EQ(token.expires_at.to_iso(), iso) << text;
    }
}

TEST(IntegrationDetail, ReadsFieldsAndDefaultsSelectedToFalse) {
    // The extra "success" member is ignored, and "selected", when absent, reads as false.
    const IntegrationDetail plain = IntegrationDetail::from_json(with(DETAIL_BASE, "success", true));
    EXPECT_EQ(plain.connector, "github");
    EXPECT_EQ(plain.user_identifier, "ann");
    EXPECT_EQ(plain.auth_string, "{}");
    EXPECT_TRUE(plain.auth_scopes.empty());
    EXPECT_FALSE(plain.selected);

    Json data = with(DETAIL_BASE, "auth_scopes", Json::array({"repo", "user:email"}));
    data["selected"] = true;
    const IntegrationDetail detail = IntegrationDetail::from_json(data);
    EXPECT_EQ(detail.auth_scopes, (std::vector<std::string>{"repo", "user:email"}));
    EXPECT_TRUE(detail.selected);
}

// One field of one record: how to build the record and read the field back as text.
struct Field {
    std::string record;
    std::string name;
    Json base;
    std::function<std::string(const Json&)> read;
};

std::string as_text(bool value) { return value ? "true" : "false"; }

// Plain text fields, which accept JSON strings only.
const std::vector<Field> TEXT_FIELDS = {
    {"MivoUser", "identifier", USER_BASE, [](const Json& j) { return MivoUser::from_json(j).identifier; }},
    {"MivoUser", "secret_preview", USER_BASE,
     [](const Json& j) { return MivoUser::from_json(j).secret_preview; }},
    {"CreatedMivoUser", "secret", USER_BASE,
     [](const Json& j) { return CreatedMivoUser::from_json(j).secret; }},
    {"MivoToken", "token", TOKEN_BASE, [](const Json& j) { return MivoToken::from_json(j).token; }},
    {"MivoToken", "token_type", TOKEN_BASE, [](const Json& j) { return MivoToken::from_json(j).token_type; }},
    {"IntegrationDetail", "connector", DETAIL_BASE,
     [](const Json& j) { return IntegrationDetail::from_json(j).connector; }},
    {"IntegrationDetail", "user_identifier", DETAIL_BASE,
     [](const Json& j) { return IntegrationDetail::from_json(j).user_identifier; }},
    {"IntegrationDetail", "auth_string", DETAIL_BASE,
     [](const Json& j) { return IntegrationDetail::from_json(j).auth_string; }},
};

// Id fields, which also accept JSON integers and store them as decimal text.
const std::vector<Field> ID_FIELDS = {
    {"MivoUser", "id", USER_BASE, [](const Json& j) { return MivoUser::from_json(j).id; }},
    {"CreatedMivoUser", "id", USER_BASE, [](const Json& j) { return CreatedMivoUser::from_json(j).id; }},
    {"MivoUser", "client_id", USER_BASE, [](const Json& j) { return MivoUser::from_json(j).client_id; }},
    {"MivoToken", "user_id", TOKEN_BASE, [](const Json& j) { return MivoToken::from_json(j).user_id; }},
};

// Boolean fields, read back as "true" or "false" through as_text.
const std::vector<Field> BOOL_FIELDS = {
    {"MivoUser", "is_active", USER_BASE,
     [](const Json& j) { return as_text(MivoUser::from_json(j).is_active); }},
    {"CreatedMivoUser", "is_active", USER_BASE,
     [](const Json& j) { return as_text(CreatedMivoUser::from_json(j).is_active); }},
    {"MivoToken", "is_revoked", TOKEN_BASE,
     [](const Json& j) { return as_text(MivoToken::from_json(j).is_revoked); }},
    {"IntegrationDetail", "selected", DETAIL_BASE,
     [](const Json& j) { return as_text(IntegrationDetail::from_json(j).selected); }},
};

// A value as JSON text (through the real reader, so number kinds are as in a reply) and what the field
// then holds, or nothing when the value is refused.
using ValueCase = std::pair<std::string, std::optional<std::string>>;

// For every field and every value, the value is set as that member of the record's base. The check
// expects either the read-back text, or exactly one error that names the record and field with the
// given reason.
void check_values(const std::vector<Field>& fields, const std::vector<ValueCase>& values,
                  const std::string& refusal) {
    for (const Field& field : fields) {
        for (const auto& [json_text, expected] : values) {
            // Each value is parsed from text per case, so numbers take the kind the JSON reader
            // gives them.
            const Json data = with(field.base, field.name, parse_json(json_text));
            const std::string where = field.record + "." + field.name + " = " + json_text;
            if (expected) {
                EXPECT_EQ(field.read(data), *expected) << where;
            } else {
                // If the build succeeds, error_of gives nullopt, which cannot equal the message,
                // so a value that should be refused also fails here.
                EXPECT_EQ(error_of([&] { field.read(data); }),
                          "1 validation error for " + field.record + ": " + field.name + ": " + refusal)
                    << where;
            }
        }
    }
}

// Values refused by text and id fields alike. "1e3" is written with an exponent and is refused
// even by id fields, which do take integers.
const std::vector<ValueCase> NEVER_TEXT = {
    {"null", std::nullopt}, {"true", std::nullopt}, {"1.5", std::nullopt},      {"1e3", std::nullopt},
    {"[]", std::nullopt},   {"{}", std::nullopt},   {R"(["a"])", std::nullopt},
};

TEST(RecordFields, TextFieldsTakeStringsOnly) {
    // Any number, even an integer, is refused by a plain text field, while non-ASCII text is kept
    // byte for byte.
    std::vector<ValueCase> values = {{R"("abc")", "abc"},     {R"("")", ""},
                                     {R"("ünï ✓")", "ünï ✓"}, {"42", std::nullopt},
                                     {"-7", std::nullopt},    {"18446744073709551616", std::nullopt}};
    values.insert(values.end(), NEVER_TEXT.begin(), NEVER_TEXT.end());
    check_values(TEXT_FIELDS, values, "input should be a valid string");
}

TEST(RecordFields, IdFieldsAlsoTakeIntegersInDecimal) {
    // Strings are kept exactly as given, so "007" keeps its leading zeros, and integers come back
    // in decimal down to the signed 64-bit minimum.
    std::vector<ValueCase> values = {
        {R"("abc")", "abc"},
        {R"("007")", "007"},
        {"42", "42"},
        {"0", "0"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        // Beyond 64 bits: the digits as written, not those of the nearest real number.
        {"18446744073709551616", "18446744073709551616"},
        {"123456789012345678901", "123456789012345678901"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
    };
    values.insert(values.end(), NEVER_TEXT.begin(), NEVER_TEXT.end());
    check_values(ID_FIELDS, values, "input should be a valid string");
}

TEST(RecordFields, BooleansTakeTrueAndFalseOnly) {
    // Only the JSON literals true and false are accepted; 0, 1 and the string "true" are all
    // refused.
    check_values(BOOL_FIELDS,
                 {{"true", "true"},
                  {"false", "false"},
                  {"null", std::nullopt},
                  {"0", std::nullopt},
                  {"1", std::nullopt},
                  {R"("true")", std::nullopt},
                  {R"("yes")", std::nullopt},
                  {"[]", std::nullopt}},
                 "input should be a valid boolean");
}

TEST(RecordFields, ListFieldsRefuseOtherValuesAndNameTheFirstBadItem) {
    // A list that is not an array is refused, even a string that looks like one. Within an array,
    // only the first bad item is named, so [{}, "x", null] reports item 1 alone.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"integrations", "null", "input should be a valid list"},
        {"integrations", "{}", "input should be a valid list"},
        {"integrations", R"("[]")", "input should be a valid list"},
        {"integrations", "[1]", "item 0 should be a valid object"},
        {"integrations", R"([{}, "x", null])", "item 1 should be a valid object"},
        {"integrations", "[{}, [{}]]", "item 1 should be a valid object"},
        {"auth_scopes", "null", "input should be a valid list"},
        {"auth_scopes", R"("repo")", "input should be a valid list"},
        {"auth_scopes", R"(["repo", 1])", "item 1 should be a valid string"},
        {"auth_scopes", R"([null])", "item 0 should be a valid string"},
    };
    for (const auto& [name, json_text, reason] : cases) {
        if (name == "integrations") {
            const Json data = with(USER_BASE, name, parse_json(json_text));
            EXPECT_EQ(error_of([&] { MivoUser::from_json(data); }),
                      "1 validation error for MivoUser: integrations: " + reason)
                << json_text;
            // The unread path must refuse the same input with the same text, so entries are
            // checked when the user is built, not when they are walked.
            EXPECT_EQ(error_of([&] { user_from_reply(json_text); }),
                      "1 validation error for MivoUser: integrations: " + reason)
                << json_text << " left unread";
        } else {
            const Json data = with(DETAIL_BASE, name, parse_json(json_text));
            EXPECT_EQ(error_of([&] { IntegrationDetail::from_json(data); }),
                      "1 validation error for IntegrationDetail: auth_scopes: " + reason)
                << json_text;
        }
    }
}

TEST(RecordFields, ExpiryTakesIsoTextOnly) {
    // Malformed date text adds a reason after a comma; numbers, booleans and null get the bare
    // lead alone.
    const std::string lead = "1 validation error for MivoToken: expires_at: input should be a valid datetime";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", lead},
        {"1700000000", lead},
        {"true", lead},
        {R"("2030-13-01T00:00:00")", lead + ", month must be 1 to 12"},
        {R"("2030-01-01")", lead + ", expected a time of day after the date"},
        {R"("tomorrow")", lead + ", expected a date as YYYY-MM-DD"},
    };
    for (const auto& [json_text, message] : cases) {
        const Json data = with(TOKEN_BASE, "expires_at", parse_json(json_text));
        EXPECT_EQ(error_of([&] { MivoToken::from_json(data); }), message) << json_text;
    }
}

TEST(RecordErrors, NameEveryMissingOrFailingFieldInDeclarationOrder) {
    // Errors are collected rather than stopping at the first one, and the count picks "error" or
    // "errors". An explicit null for an optional field such as user_id is an error, not its
    // default.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {error_of([] { MivoUser::from_json(Json::object()); }),
         "1 validation error for MivoUser: id: field required"},
        {error_of([] {
             CreatedMivoUser::from_json(Json{{"secret", "s"}});
         }),
         "1 validation error for CreatedMivoUser: id: field required"},
        {error_of([] {
             MivoToken::from_json(Json{{"user_id", nullptr}});
         }),
         "2 validation errors for MivoToken: token: field required; user_id: input should be a valid string"},
        {error_of([] { IntegrationDetail::from_json(Json::object()); }),
         "4 validation errors for IntegrationDetail: connector: field required; user_identifier: field "
         "required; "
         "auth_string: field required; auth_scopes: field required"},
        {error_of([] {
             // The members are given in the order secret, is_active, id, yet the errors come as
             // id, is_active, secret, so the report follows the record's field order and not the
             // input's.
             CreatedMivoUser::from_json(Json{{"secret", 1}, {"is_active", "yes"}, {"id", nullptr}});
         }),
         "3 validation errors for CreatedMivoUser: id: input should be a valid string; "
         "is_active: input should be a valid boolean; secret: input should be a valid string"},
        {error_of([] {
             IntegrationDetail::from_json(Json{
                 {"selected", nullptr}, {"auth_scopes", "x"}, {"connector", "c"}, {"user_identifier", "u"}});
         }),
         "3 validation errors for IntegrationDetail: auth_string: field required; "
         "auth_scopes: input should be a valid list; selected: input should be a valid boolean"},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
}

TEST(RecordErrors, ValuesThatAreNotObjectsFailAsOneError) {
    // Any top-level value that is not an object gives a single error with no field name, for every
    // record, including an array that holds a valid object.
    for (const char* json_text : {"null", "[]", R"([{"id": "u1"}])", R"("u1")", "1", "true"}) {
        const Json value = parse_json(json_text);
        const std::string reason = ": input should be a valid object";
        EXPECT_EQ(error_of([&] { MivoUser::from_json(value); }), "1 validation error for MivoUser" + reason);
        EXPECT_EQ(error_of([&] { CreatedMivoUser::from_json(value); }),
                  "1 validation error for CreatedMivoUser" + reason);
        EXPECT_EQ(error_of([&] { MivoToken::from_json(value); }),
                  "1 validation error for MivoToken" + reason);
        EXPECT_EQ(error_of([&] { IntegrationDetail::from_json(value); }),
                  "1 validation error for IntegrationDetail" + reason);
    }
}

}  // namespace
}  // namespace mivo_cli::api
