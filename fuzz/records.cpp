// The records built from any JSON the reader accepts: a record, or a ValidationError, and nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "mivo_cli/api/models.hpp"
#include "mivo_cli/json.hpp"

namespace {

using mivo_cli::Json;
using mivo_cli::api::ValidationError;
using mivo_fuzz::expect;

template <typename Record>
void build(const Json& value) {
    try {
        Record::from_json(value);
    } catch (const ValidationError& e) {
        expect(std::string_view(e.what()).find(" validation error") != std::string_view::npos,
               "a failed record says what failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> read = mivo_fuzz::read_json(data, size);
    if (!read) return 0;
    const Json& value = *read;
    build<mivo_cli::api::MivoUser>(value);
    build<mivo_cli::api::CreatedMivoUser>(value);
    build<mivo_cli::api::IntegrationDetail>(value);
    try {
        const auto token = mivo_cli::api::MivoToken::from_json(value);
        // The expiry is stored in the session as its ISO text and read back from there.
        expect(mivo_cli::DateTime::parse(token.expires_at.to_iso()) == token.expires_at,
               "a token's expiry survives the session file");
    } catch (const ValidationError&) {
    }
    return 0;
}
