// The session file under a test's HOME: written straight as a login would have left it, and read back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "mivo_cli/json.hpp"

namespace mivo_test {

inline std::filesystem::path session_file(const std::filesystem::path& home) {
    return home / ".mivo" / "config.json";
}

// A stored session for `api_url`, its eight fields in order; its token has long expired and is revoked,
// which must not matter.
inline mivo_cli::Json stored_session(const std::string& api_url) {
    return mivo_cli::Json{{"client_api_key", "mivo-live-0123456789abcdef"},
                          {"api_url", api_url},
                          {"username", "alice@example.com"},
                          {"token", "eyJhbGciOiJIUzI1NiJ9.payload.signature"},
                          {"token_type", "Bearer"},
                          {"expires_at", "2020-01-02T03:04:05+00:00"},
                          {"user_id", "42"},
                          {"is_revoked", true}};
}

inline void write_session_file(const std::filesystem::path& home, const std::string& content) {
    std::filesystem::create_directories(session_file(home).parent_path());
    std::ofstream(session_file(home), std::ios::binary) << content;
}

inline void write_session(const std::filesystem::path& home, const mivo_cli::Json& session) {
    write_session_file(home, mivo_cli::write_json(session));
}

// The file's bytes, or nothing when there is no file.
inline std::optional<std::string> read_session_file(const std::filesystem::path& home) {
    std::ifstream in(session_file(home), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mivo_test
