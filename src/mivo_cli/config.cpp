#include "mivo_cli/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mivo_cli/constants.hpp"
#include "mivo_cli/display.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace {

constexpr std::array<std::string_view, 8> FIELD_NAMES = {
    "client_api_key", "api_url", "username", "token", "token_type", "expires_at", "user_id", "is_revoked"};

// Reads errno first, before building the text can change it.
[[noreturn]] void throw_os_error(std::string_view action, std::string_view path) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), std::string(action).append(" ").append(path));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

  private:
    int fd_;
};

// A new file, owner-only from its creation, named "<stem>.XXXXXX.tmp" in the given folder. Removed when it
// goes out of scope, unless it was renamed into place.
class TemporaryFile {
  public:
    TemporaryFile(const std::filesystem::path& folder, const std::string& stem) {
        std::string pattern = (folder / (stem + ".XXXXXX.tmp")).string();
        fd_ = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
        if (fd_ < 0) throw_os_error("Cannot create a temporary file in", folder.native());
        path_ = std::move(pattern);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t written = ::write(fd_, data.data(), data.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                throw_os_error("Cannot write", path_);
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Forces the data to stable storage, makes the file owner-only and closes it.
    void finish() {
        if (::fsync(fd_) != 0) throw_os_error("Cannot sync", path_);
        if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) throw_os_error("Cannot set the permissions of", path_);
        // The descriptor is gone after close() whatever it returns.
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) throw_os_error("Cannot close", path_);
    }

    void rename_to(const std::filesystem::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            throw_os_error("Cannot replace", target.native());
        }
        path_.clear();
    }

  private:
    int fd_ = -1;
    std::string path_;
};

// Makes the rename itself durable.
void sync_folder(const std::filesystem::path& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw_os_error("Cannot open", folder.native());
    // Some file systems cannot sync a folder (EINVAL); the rename has happened all the same.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) throw_os_error("Cannot sync", folder.native());
}

// Every save goes through a new file that replaces the old one in one step, so a reader sees the old
// content or the new one whole.
void replace_file(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path folder = path.parent_path();
    std::filesystem::create_directories(folder);
    TemporaryFile temporary(folder, path.filename().string());
    temporary.write(content);
    temporary.finish();
    temporary.rename_to(path);
    sync_folder(folder);
}

// The file's content, or nothing when there is no file. Only a plain file is read: a named pipe would
// block the open, and a device such as /dev/zero would never end.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_os_error("Cannot open", path.native());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw_os_error("Cannot read", path.native());
    if (!S_ISREG(status.st_mode)) throw std::runtime_error("Cannot read " + path.string() + ": not a file");
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return content;
        } else if (errno != EINTR) {
            throw_os_error("Cannot read", path.native());
        }
    }
}

bool is_valid_utf8(std::string_view text) {
    // ICU counts in 32 bits; no session file comes near that size.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string text_of(const Json& value) {
    return value.is_string() ? value.get<std::string>() : display_text(value);
}

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
            return found->pw_dir;
        }
        throw std::runtime_error("Cannot find the home folder: HOME is not set and the user has none");
    }
}

}  // namespace

Json CLISession::to_dict() const {
    Json data = Json::object();
    data["client_api_key"] = client_api_key;
    data["api_url"] = api_url;
    data["username"] = username;
    data["token"] = token;
    data["token_type"] = token_type;
    data["expires_at"] = expires_at;
    data["user_id"] = user_id;
    data["is_revoked"] = is_revoked;
    return data;
}

CLISession CLISession::from_dict(const Json& data) {
    if (!data.is_object()) {
        throw std::invalid_argument(std::string("session data must be an object, not ") +
                                    json_type_name(data));
    }
    std::string missing;
    for (const auto name : FIELD_NAMES) {
        if (!data.contains(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    std::string unexpected;
    for (const auto& [key, value] : data.items()) {
        if (std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), key) == FIELD_NAMES.end()) {
            unexpected += (unexpected.empty() ? "" : ", ") +
                          Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
        }
    }
    if (!missing.empty() || !unexpected.empty()) {
        std::string message = "session data must have exactly the eight session keys";
        if (!missing.empty()) message += "; missing: " + missing;
        if (!unexpected.empty()) message += "; unexpected: " + unexpected;
        throw std::invalid_argument(message);
    }
    return CLISession{data.at("client_api_key"), data.at("api_url"),    data.at("username"),
                      data.at("token"),          data.at("token_type"), data.at("expires_at"),
                      data.at("user_id"),        data.at("is_revoked")};
}

std::filesystem::path CLIConfig::default_config_dir() { return home_folder() / ".mivo"; }

CLIConfig::CLIConfig()
    : config_path(default_config_dir() / DEFAULT_CONFIG_FILE), config_dir(config_path.parent_path()) {
    std::filesystem::create_directories(config_dir);
    _load_config();
    api_url_ = session_ ? text_of(session_->api_url) : std::string(DEFAULT_API_URL);
}

void CLIConfig::save_session(const std::string& client_api_key, const std::string& api_url,
                             const std::string& username, const std::string& token,
                             const std::string& token_type, const std::string& expires_at,
                             const std::string& user_id, bool is_revoked) {
    session_ =
        CLISession{client_api_key, api_url, username, token, token_type, expires_at, user_id, is_revoked};
    _save_config();
}

void CLIConfig::clear_session() {
    session_.reset();
    _save_config();
}

std::string CLIConfig::get_client_key() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return text_of(session_->client_api_key);
}

std::string CLIConfig::get_username() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return text_of(session_->username);
}

std::string CLIConfig::get_token() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return text_of(session_->token);
}

void CLIConfig::_load_config() {
    const std::optional<std::string> content = read_file(config_path);
    if (!content) return;
    if (!is_valid_utf8(*content))
        throw std::runtime_error("Cannot read " + config_path.string() + ": not UTF-8 text");
    try {
        const Json data = parse_json(*content);
        if (counts_as_true(data)) session_ = CLISession::from_dict(data);
    } catch (const JsonParseError& e) {
        std::throw_with_nested(CLIError(std::string("Invalid configuration file: ") + e.what()));
    } catch (const std::invalid_argument& e) {
        std::throw_with_nested(CLIError(std::string("Invalid configuration file: ") + e.what()));
    }
}

void CLIConfig::_save_config() {
    const Json data = session_ ? session_->to_dict() : Json::object();
    std::string content;
    try {
        content = write_json(data);
        static_cast<void>(parse_json(content));
    } catch (const std::exception& e) {
        std::throw_with_nested(
            CLIError(std::string("Invalid data cannot be serialized to JSON: ") + e.what()));
    }
    try {
        replace_file(config_path, content);
    } catch (const std::system_error& e) {
        std::throw_with_nested(CLIError(std::string("Failed to save configuration: ") + e.what()));
    }
}

}  // namespace mivo_cli
