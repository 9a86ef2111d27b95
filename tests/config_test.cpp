/*
 * Tests the session store in CLIConfig. Constructing a CLIConfig creates the config folder and
 * loads config.json if it exists. save_session and clear_session change the held session first and
 * then rewrite the file, and the getters read the held session. Each fixture test gets its own
 * TempHome, and the folder and file paths are derived from it. The tests check the exact bytes
 * written, the owner-only mode and that no .tmp file is left behind. They also check how each kind
 * of file content loads or fails, that a failed save leaves the old file on disk, and that
 * concurrent saves never expose a partial file.
 */
#include "mivo_cli/config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "mivo_cli/utils.hpp"
#include "support/environment.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace mivo_cli {
namespace {

namespace fs = std::filesystem;

// The exact bytes a save must produce: two-space indent, keys in field order, no trailing newline.
// The load tests also use it as ready-made valid file content.
const std::string SESSION_FILE =
    "{\n"
    "  \"client_api_key\": \"mivo-live-0123456789abcdef\",\n"
    "  \"api_url\": \"http://127.0.0.1:8000/\",\n"
    "  \"username\": \"alice@example.com\",\n"
    "  \"token\": \"eyJ.payload.sig\",\n"
    "  \"token_type\": \"Bearer\",\n"
    "  \"expires_at\": \"2030-01-02T03:04:05\",\n"
    "  \"user_id\": \"42\",\n"
    "  \"is_revoked\": false\n"
    "}";

// Reads in binary so the comparison is byte for byte. If the file cannot be read, the result is an
// empty string, and the concurrent test relies on that.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates the parent folders first, so a test can plant a file before any CLIConfig has made the
// folder.
void write_bytes(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Masking keeps only the mode bits, so comparing against owner_read | owner_write checks for
// exactly 0600.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Temporary files are recognised only by their .tmp extension. Every save test expects this list
// to be empty afterwards, whether the save succeeded or failed.
std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
}

// The default URL matches the one in SESSION_FILE, so the bytes written are exactly SESSION_FILE.
// Passing another URL only changes that one field.
void save_alice(CLIConfig& config, const std::string& api_url = "http://127.0.0.1:8000/") {
    config.save_session({.client_api_key = "mivo-live-0123456789abcdef",
                         .api_url = api_url,
                         .username = "alice@example.com",
                         .token = "eyJ.payload.sig",
                         .token_type = "Bearer",
                         .expires_at = "2030-01-02T03:04:05",
                         .user_id = "42",
                         .is_revoked = false});
}

// A session of one-letter values but for the URL and the name under test.
CLISession short_session(const std::string& api_url, const std::string& username, bool is_revoked) {
    return {.client_api_key = "k",
            .api_url = api_url,
            .username = username,
            .token = "t",
            .token_type = "Bearer",
            .expires_at = "e",
            .user_id = "1",
            .is_revoked = is_revoked};
}

class SessionStore : public testing::Test {
  protected:
    // The folder sits under the temporary home. Test WithoutFileCreatesFolderAndHoldsNoSession
    // checks that CLIConfig resolves to this same path.
    fs::path folder() const { return home_.path() / ".mivo"; }
    fs::path file() const { return folder() / "config.json"; }

    // Each test has its own home, so files written by one test never reach another.
    mivo_test::TempHome home_;
};

TEST_F(SessionStore, WithoutFileCreatesFolderAndHoldsNoSession) {
    const CLIConfig config;
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(config.config_path, file());
    EXPECT_EQ(config.config_dir, folder());
    EXPECT_FALSE(config.is_authenticated());
    EXPECT_FALSE(config.get_session().has_value());
    EXPECT_EQ(config.get_api_url(), DEFAULT_API_URL);
    // The three getters are called through member pointers. With no session, each must throw a
    // CLIError whose message is exactly AUTH_NOT_AUTHENTICATED.
    for (const auto& get : {&CLIConfig::get_client_key, &CLIConfig::get_username, &CLIConfig::get_token}) {
        try {
            // The result is discarded on purpose, because only the throw matters.
            static_cast<void>((config.*get)());
            ADD_FAILURE() << "no CLIError";
        } catch (const CLIError& e) {
            EXPECT_EQ(std::string(e.what()), AUTH_NOT_AUTHENTICATED);
        }
    }
}

// The inner scope destroys the saving object, so the later checks see only what reached the disk.
TEST_F(SessionStore, SavesExactBytesOwnerOnlyAndReadsThemBack) {
    {
        CLIConfig config;
        save_alice(config);
        EXPECT_TRUE(config.is_authenticated());
    }
    EXPECT_EQ(read_bytes(file()), SESSION_FILE);
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(temporary_files(folder()).empty());

    // A fresh object has only the file to load from, so this checks the round trip through the
    // file.
    const CLIConfig loaded;
    ASSERT_TRUE(loaded.is_authenticated());
    EXPECT_EQ(loaded.get_session()->to_dict(), parse_json(SESSION_FILE));
    EXPECT_EQ(loaded.get_client_key(), "mivo-live-0123456789abcdef");
    EXPECT_EQ(loaded.get_username(), "alice@example.com");
    EXPECT_EQ(loaded.get_token(), "eyJ.payload.sig");
    // The stored URL, trailing slash and all.
    EXPECT_EQ(loaded.get_api_url(), "http://127.0.0.1:8000/");
}

TEST_F(SessionStore, EscapesEverythingOutsideAsciiButNotSlashes) {
    {
        CLIConfig config;
        config.save_session(short_session("https://h/a/b", "j\u00f6rg\U0001F600\x7f\"\\\t", true));
    }
    EXPECT_EQ(read_bytes(file()),
              "{\n"
              "  \"client_api_key\": \"k\",\n"
              "  \"api_url\": \"https://h/a/b\",\n"
              "  \"username\": \"j\\u00f6rg\\ud83d\\ude00\\u007f\\\"\\\\\\t\",\n"
              "  \"token\": \"t\",\n"
              "  \"token_type\": \"Bearer\",\n"
              "  \"expires_at\": \"e\",\n"
              "  \"user_id\": \"1\",\n"
              "  \"is_revoked\": true\n"
              "}");
    // Loading decodes those escapes back into the original UTF-8 bytes.
    EXPECT_EQ(CLIConfig().get_username(), "j\u00f6rg\U0001F600\x7f\"\\\t");
}

// get_api_url keeps the value read at construction. No file existed then, so it stays
// DEFAULT_API_URL even after a session with another URL is saved.
TEST_F(SessionStore, ApiUrlIsFixedAtConstruction) {
    CLIConfig config;
    save_alice(config, "http://127.0.0.1:9999");
    EXPECT_EQ(config.get_api_url(), DEFAULT_API_URL);
    config.clear_session();
    // After clear_session the file holds "{}", so a fresh object also falls back to the default
    // URL.
    EXPECT_EQ(CLIConfig().get_api_url(), DEFAULT_API_URL);
}

// Clearing writes the two bytes "{}" rather than deleting the file, and the file stays at 0600.
TEST_F(SessionStore, ClearWritesEmptyObjectOwnerOnly) {
    write_bytes(file(), SESSION_FILE);
    CLIConfig config;
    ASSERT_TRUE(config.is_authenticated());
    config.clear_session();
    EXPECT_FALSE(config.is_authenticated());
    EXPECT_EQ(read_bytes(file()), "{}");
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(CLIConfig().is_authenticated());
}

// With umask 0 nothing masks away group or other bits, so the 0600 result shows the save sets the
// mode itself.
TEST_F(SessionStore, FileIsOwnerOnlyWhateverTheUmask) {
    CLIConfig config;
    const mode_t old_mask = ::umask(0);
    save_alice(config);
    ::umask(old_mask);
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
}

// The folder is removed after construction. The save must create it again rather than assume it
// still exists.
TEST_F(SessionStore, SaveRecreatesVanishedFolder) {
    CLIConfig config;
    fs::remove_all(folder());
    save_alice(config);
    EXPECT_EQ(read_bytes(file()), SESSION_FILE);
}

// --- Loading: one row per kind of file content.

enum class Outcome { NoSession, Session, InvalidConfiguration, OtherError };

// One row of the load table: the file content to plant and the outcome expected from loading it.
struct LoadCase {
    const char* name;
    std::optional<std::string> content;  // absent: a folder named config.json
    Outcome outcome;
};

// Drops is_revoked, so the object keeps seven of the eight keys. The table expects this to be an
// invalid configuration.
std::string keys_except_last() {
    Json data = parse_json(SESSION_FILE);
    data.erase("is_revoked");
    return data.dump();
}

// Adds a ninth key. An unknown extra key is also rejected, not ignored.
std::string keys_and_one_more() {
    Json data = parse_json(SESSION_FILE);
    data["extra"] = 1;
    return data.dump();
}

// Rebuilds the object with its keys in reverse order, so a loader that matched keys by position
// would fail. The user_id is also changed to a number.
std::string keys_in_other_order() {
    Json data = Json::object();
    const Json session = parse_json(SESSION_FILE);
    for (auto it = session.rbegin(); it != session.rend(); ++it) data[it.key()] = it.value();
    data["user_id"] = 42;  // another type than text is not looked at
    return data.dump();
}

// Makes gtest print the row's name in failure messages instead of its raw bytes.
void PrintTo(const LoadCase& param, std::ostream* out) { *out << param.name; }

// Combines the fixture's temporary home with the table's parameters.
class LoadTable : public SessionStore, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, LoadsOrFailsAsTheContentSays) {
    const LoadCase& param = GetParam();
    if (param.content) {
        write_bytes(file(), *param.content);
    } else {
        // A folder standing at the file's path makes reading it fail with something other than a
        // parse error.
        fs::create_directories(file());
    }
    try {
        const CLIConfig config;
        switch (param.outcome) {
            case Outcome::NoSession:
                EXPECT_FALSE(config.is_authenticated());
                EXPECT_EQ(config.get_api_url(), DEFAULT_API_URL);
                break;
            case Outcome::Session:
                ASSERT_TRUE(config.is_authenticated());
                EXPECT_EQ(config.get_token(), "eyJ.payload.sig");
                EXPECT_EQ(config.get_session()->is_revoked, false);
                break;
            // The error outcomes should have thrown before reaching the switch.
            default:
                ADD_FAILURE() << "loaded without an error";
        }
    } catch (const CLIError& e) {
        // CLIError is reserved for content that parses but is not a usable session, or that does
        // not parse at all.
        EXPECT_EQ(param.outcome, Outcome::InvalidConfiguration) << e.what();
        EXPECT_TRUE(std::string(e.what()).starts_with("Invalid configuration file: ")) << e.what();
        // The parser's quote of the file is left out: it could hold a secret.
        EXPECT_EQ(std::string(e.what()).find("mivo-live"), std::string::npos) << e.what();
        // The underlying exception is attached as a nested exception, so a caller can still
        // rethrow it.
        EXPECT_NE(dynamic_cast<const std::nested_exception*>(&e), nullptr) << "the cause is attached";
    } catch (const std::exception& e) {
        EXPECT_EQ(param.outcome, Outcome::OtherError) << e.what();
    }
    // Loading never changes the file.
    if (param.content) {
        // Only planted content is compared. In the folder case there is no file content to check.
        EXPECT_EQ(read_bytes(file()), *param.content);
    }
}

// These values load as no session: an empty object or array, null, false, 0 and an empty string.
// An empty file, broken or trailing text, other scalars, non-empty arrays and objects with the
// wrong key count raise CLIError. Invalid UTF-8, nesting 600 levels deep and a folder fail with
// another exception. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    SessionFile, LoadTable,
    testing::Values(
        LoadCase{"empty_object", "{}", Outcome::NoSession}, LoadCase{"empty_array", "[]", Outcome::NoSession},
        LoadCase{"null", "null", Outcome::NoSession}, LoadCase{"false", "false", Outcome::NoSession},
        LoadCase{"zero", "0", Outcome::NoSession}, LoadCase{"empty_string", "\"\"", Outcome::NoSession},
        LoadCase{"session", SESSION_FILE, Outcome::Session},
        LoadCase{"other_order", keys_in_other_order(), Outcome::Session},
        LoadCase{"empty_file", "", Outcome::InvalidConfiguration},
        LoadCase{"bad_json", "{\"client_api_key\": \"mivo-live-secret", Outcome::InvalidConfiguration},
        LoadCase{"trailing_garbage", SESSION_FILE + "x", Outcome::InvalidConfiguration},
        LoadCase{"array", "[1]", Outcome::InvalidConfiguration},
        LoadCase{"string", "\"x\"", Outcome::InvalidConfiguration},
        LoadCase{"number", "1", Outcome::InvalidConfiguration},
        LoadCase{"true", "true", Outcome::InvalidConfiguration},
        LoadCase{"seven_keys", keys_except_last(), Outcome::InvalidConfiguration},
        LoadCase{"nine_keys", keys_and_one_more(), Outcome::InvalidConfiguration},
        LoadCase{"not_utf8", "{\"a\xff\": 1}", Outcome::OtherError},
        LoadCase{"too_deep", std::string(600, '[') + std::string(600, ']'), Outcome::OtherError},
        LoadCase{"folder", std::nullopt, Outcome::OtherError}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// --- Failed saves: the held state changes, the file on disk does not, no temporary file remains.

void expect_error_starting(const std::function<void()>& action, const std::string& lead) {
    // Passes only if action throws a CLIError whose message starts with lead. Any other exception
    // escapes and fails the test in gtest.
    try {
        action();
        ADD_FAILURE() << "no CLIError";
    } catch (const CLIError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(lead)) << e.what();
    }
}

// A 16-byte limit cannot hold the session, so the save fails. The held session still changed, but
// the file keeps "{}".
TEST_F(SessionStore, FailedWriteKeepsOldFileAndRemovesTemporaryFile) {
    write_bytes(file(), "{}");
    CLIConfig config;
    {
        const mivo_test::FileSizeLimit limit(16);
        expect_error_starting([&] { save_alice(config); }, "Failed to save configuration: ");
    }
    EXPECT_TRUE(config.is_authenticated());
    EXPECT_EQ(read_bytes(file()), "{}");
    EXPECT_TRUE(temporary_files(folder()).empty());

    write_bytes(file(), SESSION_FILE);
    CLIConfig signed_in;
    {
        // A 1-byte limit is too small even for the 2 bytes of "{}". The clear fails on disk but
        // still signs the object out.
        const mivo_test::FileSizeLimit limit(1);
        expect_error_starting([&] { signed_in.clear_session(); }, "Failed to save configuration: ");
    }
    EXPECT_FALSE(signed_in.is_authenticated());
    EXPECT_EQ(read_bytes(file()), SESSION_FILE);
    EXPECT_TRUE(temporary_files(folder()).empty());
}

TEST_F(SessionStore, FailedReplaceKeepsWhatStoodThereAndRemovesTemporaryFile) {
    CLIConfig config;
    // A non-empty folder at the file's path cannot be replaced by the new file. The folder must
    // survive, and the temporary file must be removed.
    fs::create_directories(file() / "inside");
    expect_error_starting([&] { save_alice(config); }, "Failed to save configuration: ");
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    EXPECT_TRUE(temporary_files(folder()).empty());
}

TEST_F(SessionStore, FolderThatCannotBeMadeFailsTheSave) {
    CLIConfig config;
    fs::remove_all(folder());
    // A regular file stands where the folder must be, so creating the folder fails during the
    // save. The test checks the held state and that the blocking file is untouched.
    write_bytes(folder(), "not a folder");
    expect_error_starting([&] { save_alice(config); }, "Failed to save configuration: ");
    EXPECT_TRUE(config.is_authenticated());
    EXPECT_EQ(read_bytes(folder()), "not a folder");
}

// Invalid UTF-8 fails while the data is turned into JSON, before anything is written, and it has
// its own message prefix. The held session still takes the bad name.
TEST_F(SessionStore, DataThatCannotBeWrittenTouchesNothingOnDisk) {
    write_bytes(file(), SESSION_FILE);
    CLIConfig config;
    expect_error_starting([&] { config.save_session(short_session("u", "not utf-8 \xff", false)); },
                          "Invalid data cannot be serialized to JSON: ");
    EXPECT_EQ(config.get_username(), "not utf-8 \xff");
    EXPECT_EQ(read_bytes(file()), SESSION_FILE);
    EXPECT_TRUE(temporary_files(folder()).empty());
}

// Here construction itself fails, but with a plain std::exception, not a CLIError.
TEST_F(SessionStore, ConstructionFailsWhenFolderCannotBeMade) {
    write_bytes(folder(), "not a folder");
    try {
        const CLIConfig config;
        ADD_FAILURE() << "constructed";
    } catch (const CLIError& e) {
        ADD_FAILURE() << "a CLIError: " << e.what();
    } catch (const std::exception&) {
    }
}

// Two runs saving at once: a reader only ever sees one whole file, and no temporary file is left over.
TEST_F(SessionStore, ConcurrentSavesLeaveOneCompleteFile) {
    // Two independent objects write the same file, each on its own thread.
    CLIConfig first;
    CLIConfig second;
    const auto save_many = [](CLIConfig& config, const std::string& name) {
        for (int i = 0; i < 150; ++i) {
            config.save_session({.client_api_key = "mivo-live-" + name,
                                 .api_url = "http://127.0.0.1/" + name,
                                 .username = name,
                                 .token = "token-" + name,
                                 .token_type = "Bearer",
                                 .expires_at = "2030-01-02T03:04:05",
                                 .user_id = name,
                                 .is_revoked = false});
        }
    };
    // Tells the reader to stop once both writers have finished.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            const std::string content = read_bytes(file());
            if (content.empty()) continue;  // not written yet
            // parse_json throws on a partly written file, which would fail the test.
            const Json data = parse_json(content);
            const std::string name = data.at("username").get<std::string>();
            EXPECT_TRUE(name == "first" || name == "second");
            // The token must match the username, so every read came from a single save and not a
            // mix of two.
            EXPECT_EQ(data.at("token"), "token-" + name);
        }
    });
    std::thread writer([&] { save_many(second, "second"); });
    save_many(first, "first");
    writer.join();
    // The flag is set only after both writers finished: one ran on this thread and the other was
    // joined.
    done = true;
    reader.join();
    EXPECT_TRUE(temporary_files(folder()).empty());
    EXPECT_TRUE(CLIConfig().is_authenticated());
}

// --- The home folder.

using mivo_test::EnvironmentVariable;

// default_config_dir uses HOME when it is set and non-empty. Otherwise it uses the home folder of
// the current user id from the password database.
TEST(ConfigFolder, FollowsHomeElseTheUserDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path from_database = fs::path(user->pw_dir) / ".mivo";
    {
        const EnvironmentVariable home("HOME", "/some/home");
        EXPECT_EQ(CLIConfig::default_config_dir(), "/some/home/.mivo");
    }
    {
        // An empty HOME is treated as if it were unset.
        const EnvironmentVariable home("HOME", "");
        EXPECT_EQ(CLIConfig::default_config_dir(), from_database);
    }
    {
        const EnvironmentVariable home("HOME", std::nullopt);
        EXPECT_EQ(CLIConfig::default_config_dir(), from_database);
    }
}

}  // namespace
}  // namespace mivo_cli
