#include "mivo_cli/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/unique_fd.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace {

constexpr std::array<std::string_view, 8> FIELD_NAMES = {
    "client_api_key", "api_url", "username", "token", "token_type", "expires_at", "user_id", "is_revoked"};

// The error line of a session file with keys it should not have names only the first few, each cut to a
// short piece: the file may hold a million keys, or one of 64 MiB.
constexpr std::size_t NAMED_KEYS = 5;
constexpr std::size_t NAMED_KEY_LENGTH = 64;  // code points

// A key as that line names it: quoted with everything outside ASCII escaped, "..." after a cut.
std::string named_key(std::string_view key) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < NAMED_KEY_LENGTH && end < key.size(); ++count)
        next_code_point(key, end);
    std::string named =
        Json(std::string(key.substr(0, end))).dump(-1, ' ', true, Json::error_handler_t::replace);
    if (end < key.size()) named += "...";
    return named;
}

// A path as error texts show it: it comes from HOME, which is no JSON.
std::string shown_path(const std::filesystem::path& path) { return escape_non_json(path.native()); }

// Reads errno first, before building the text can change it.
[[noreturn]] void throw_os_error(std::string_view action, std::string_view path) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(),
                            std::string(action).append(" ").append(escape_non_json(path)));
}

// A new file, owner-only from its creation, named "<stem>.XXXXXX.tmp" in the given folder. Removed when it
// goes out of scope, unless it was renamed into place, and also when a signal ends the run before that.
class TemporaryFile {
  public:
    TemporaryFile(const std::filesystem::path& folder, const std::string& stem) {
        std::string pattern = (folder / (stem + ".XXXXXX.tmp")).string();
        // A signal that ends the run waits until the new file is known to its handler.
        const terminal::EndSignalsBlocked blocked;
        fd_.reset(::mkostemps(pattern.data(), 4, O_CLOEXEC));
        if (fd_.get() < 0) throw_os_error("Cannot create a temporary file in", folder.native());
        path_ = std::move(pattern);
        on_end_.hold_file(path_);
    }
    ~TemporaryFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t written = ::write(fd_.get(), data.data(), data.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                throw_os_error("Cannot write", path_);
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Forces the data to stable storage, makes the file owner-only and closes it.
    void finish() {
        if (::fsync(fd_.get()) != 0) throw_os_error("Cannot sync", path_);
        if (::fchmod(fd_.get(), S_IRUSR | S_IWUSR) != 0)
            throw_os_error("Cannot set the permissions of", path_);
        // The descriptor is gone after close() whatever it returns.
        if (::close(fd_.release()) != 0 && errno != EINTR) throw_os_error("Cannot close", path_);
    }

    void rename_to(const std::filesystem::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            throw_os_error("Cannot replace", target.native());
        }
        path_.clear();
        on_end_.release();
    }

  private:
    UniqueFd fd_;
    std::string path_;
    terminal::UndoneOnEnd on_end_;
};

// Makes the rename itself durable where it can. The save is done once the rename has happened, so a
// folder that cannot be opened (no read permission) or synced does not make it fail.
void sync_folder(const std::filesystem::path& folder) noexcept {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) static_cast<void>(::fsync(fd.get()));
}

// The session folder and any missing parents. The folder itself is made owner-only, whatever the umask,
// so no other user can replace the session file in it; a folder that exists keeps its mode. Fails as
// std::filesystem::create_directories does.
void create_session_folder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::is_directory(status)) return;
    if (status.type() == fs::file_type::not_found) {
        error.clear();
    } else if (!error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (!error) fs::create_directories(folder.parent_path(), error);
    if (!error) {
        if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
            // Made meanwhile by another run.
            if (const int failure = errno; failure != EEXIST || !fs::is_directory(folder, error)) {
                error.assign(failure, std::generic_category());
            }
        } else if (::chmod(folder.c_str(), S_IRWXU) != 0) {  // the umask may have taken owner bits
            error.assign(errno, std::generic_category());
        }
    }
    if (error) throw fs::filesystem_error("cannot create directories", shown_path(folder), error);
}

// Every save goes through a new file that replaces the old one in one step, so a reader sees the old
// content or the new one whole.
void replace_file(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path folder = path.parent_path();
    create_session_folder(folder);
    TemporaryFile temporary(folder, path.filename().string());
    temporary.write(content);
    temporary.finish();
    // The rename is the save: up to here an interrupt leaves the stored file as it was.
    terminal::commit_step();
    temporary.rename_to(path);
    sync_folder(folder);
}

constexpr std::string_view INVALID_FILE = "Invalid configuration file: ";

[[noreturn]] void throw_too_large() {
    throw CLIError(std::string(INVALID_FILE) + "the file is larger than " +
                   std::to_string(MAX_JSON_TEXT_BYTES) + " bytes");
}

// The file's content, or nothing when there is no file. Only a plain file is read: a named pipe would
// block the open, and a device such as /dev/zero would never end. A file larger than a reply may be is
// refused before it is read, and while it is read should it grow meanwhile.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_os_error("Cannot open", path.native());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw_os_error("Cannot read", path.native());
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error("Cannot read " + shown_path(path) + ": not a file");
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_JSON_TEXT_BYTES) throw_too_large();
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
            if (content.size() > MAX_JSON_TEXT_BYTES) throw_too_large();
        } else if (count == 0) {
            return content;
        } else if (errno != EINTR) {
            throw_os_error("Cannot read", path.native());
        }
    }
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
    std::size_t unexpected_count = 0;
    for (const auto& [key, value] : data.items()) {
        if (std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), key) != FIELD_NAMES.end()) continue;
        if (++unexpected_count <= NAMED_KEYS) unexpected += (unexpected.empty() ? "" : ", ") + named_key(key);
    }
    if (unexpected_count > NAMED_KEYS)
        unexpected += " and " + std::to_string(unexpected_count - NAMED_KEYS) + " more";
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
    create_session_folder(config_dir);
    _load_config();
    api_url_ = session_ ? display_text(session_->api_url) : std::string(DEFAULT_API_URL);
}

void CLIConfig::save_session(CLISession session) {
    session_ = std::move(session);
    _save_config();
}

void CLIConfig::clear_session() {
    session_.reset();
    _save_config();
}

std::string CLIConfig::get_client_key() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return display_text(session_->client_api_key);
}

std::string CLIConfig::get_username() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return display_text(session_->username);
}

std::string CLIConfig::get_token() const {
    if (!session_) throw CLIError(std::string(AUTH_NOT_AUTHENTICATED));
    return display_text(session_->token);
}

void CLIConfig::_load_config() {
    const std::optional<std::string> content = read_file(config_path);
    if (!content) return;
    if (!is_valid_utf8(*content))
        throw std::runtime_error("Cannot read " + shown_path(config_path) + ": not UTF-8 text");
    try {
        const Json data = parse_json(*content);
        if (counts_as_true(data)) session_ = CLISession::from_dict(data);
    } catch (const JsonParseError& e) {
        std::throw_with_nested(CLIError(std::string(INVALID_FILE) + e.what()));
    } catch (const std::invalid_argument& e) {
        std::throw_with_nested(CLIError(std::string(INVALID_FILE) + e.what()));
    }
}

void CLIConfig::_save_config() {
    const Json data = session_ ? session_->to_dict() : Json::object();
    std::string content;
    try {
        content = write_json(data);
        // Read back before anything on disk changes: text the reader refuses must never become the
        // session file, which every later run would then fail to load.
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
