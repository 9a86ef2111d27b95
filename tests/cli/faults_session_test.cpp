// The session file under stress, through the binary: logins at the same time, a folder that changes
// while a login waits, a full disk at logout, things that are not a plain file in its place, a folder
// that cannot be read, the umask, signals that end the run during a save, and hand-edited values that
// are not text.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/cli.hpp"
#include "support/expected_lines.hpp"
#include "support/file_size_limit.hpp"
#include "support/session_file.hpp"
#include "support/temp_dir.hpp"

namespace mivo_test {
namespace {

namespace fs = std::filesystem;
using mivo_cli::Json;
using namespace std::chrono_literals;

// The login reply for the user named in the request, so a stored session tells whose login wrote it.
Reply token_for(const RecordedRequest& request) {
    const std::string name = mivo_cli::parse_json(request.body).at("identifier");
    const Json body = {{"success", true},
                       {"data", {{"token", "token-" + name}, {"expires_at", "2030-01-02T03:04:05"}}}};
    return Reply{.body = body.dump()};
}

// The eight fields a login of `name` against `url` stores.
Json session_of(const std::string& name, const std::string& url) {
    return {{"client_api_key", "mivo-live-" + name},
            {"api_url", url},
            {"username", name},
            {"token", "token-" + name},
            {"token_type", "Bearer"},
            {"expires_at", "2030-01-02T03:04:05"},
            {"user_id", ""},
            {"is_revoked", false}};
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits in octal, as `ls` and `chmod` show them.
std::string mode_of(const fs::path& path) {
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
    return text.str();
}

bool owner_only(const fs::path& file) { return mode_of(file) == "600"; }

class SessionFaults : public testing::Test {
  protected:
    CliResult mivo(const std::vector<std::string>& args, CliOptions options = {}) const {
        options.home = home.path();
        return run_mivo(args, options);
    }
    CliResult login(const std::string& url, const std::string& name, const CliOptions& options = {}) const {
        return mivo({"auth", "login", "--api-url", url, "mivo-live-" + name, name, "s3cret"}, options);
    }
    fs::path folder() const { return home.path() / ".mivo"; }
    fs::path file() const { return session_file(home.path()); }

    TempDir home;
};

// A second login at the same moment: the later replace wins, whole, and nothing else is left behind.
TEST_F(SessionFaults, LoginsAtTheSameTimeLeaveOneWholeSession) {
    // Each login's reply waits for the other's request, so both save at about the same time.
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    FakeService service([&](const RecordedRequest& request) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        arrived.wait_for(lock, 2s, [&] { return waiting % 2 == 0; });
        return token_for(request);
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CliResult first;
        std::thread other([&] { first = login(service.base_url(), "first"); });
        const CliResult second = login(service.base_url(), "second");
        other.join();
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(second.exit_code, 0) << second.err;
        const Json stored = mivo_cli::parse_json(read_session_file(home.path()).value_or(""));
        const std::string name = stored.value("username", "");
        EXPECT_TRUE(name == "first" || name == "second") << stored.dump();
        EXPECT_EQ(stored, session_of(name, service.base_url()));
        EXPECT_TRUE(owner_only(file()));
        EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"config.json"});
    }
}

// A hand-edited session whose values are not text: each is shown, and sent, by its display text.
TEST_F(SessionFaults, ValuesThatAreNotTextGoByTheirDisplayText) {
    FakeService service;
    write_session(home.path(), Json{{"client_api_key", 12345},
                                    {"api_url", service.base_url()},
                                    {"username", 42},
                                    {"token", nullptr},
                                    {"token_type", true},
                                    {"expires_at", 1.5},
                                    {"user_id", Json::array({"a", {{"b", nullptr}}})},
                                    {"is_revoked", false}});

    const CliResult status = mivo({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, header("Authentication Status") + info("Username: 42") +
                              info("API URL: " + service.base_url()) + info("Client API Key: 12345") +
                              info("Token: None") + info("Token Type: True") + info("Token Expires: 1.5") +
                              info("User ID: ['a', {'b': None}]") + info("Config File: " + file().string()) +
                              success("Status check successful!"));

    mivo({"integrations", "list"});
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("x-api-key"), "12345");
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer None");
}

// The session file may be as large as a reply, 64 MiB; a larger one, sparse here, is refused before it is
// read: the run needs no more memory than with a small file.
TEST_F(SessionFaults, ASessionFileLargerThanAReplyIsRefusedUnread) {
    constexpr std::uintmax_t limit = std::uintmax_t{64} << 20;
    FakeService service;
    std::string at_limit = mivo_cli::write_json(stored_session(service.base_url()));
    at_limit.resize(limit, ' ');
    write_session_file(home.path(), at_limit);
    const CliResult loaded = run_mivo({"auth", "status"}, {.home = home.path()});
    EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_NE(loaded.out.find(info("Username: alice@example.com")), std::string::npos) << loaded.out;

    CliOptions options;
#if !defined(__SANITIZE_ADDRESS__)
    options.address_space_limit = std::size_t{1} << 30;  // reading the larger file whole would fail
#endif
    for (const std::uintmax_t size : {limit + 1, std::uintmax_t{2} << 30}) {
        SCOPED_TRACE(size);
        fs::resize_file(file(), size);
        const CliResult refused = mivo({"auth", "status"}, options);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, error("Unexpected error: Invalid configuration file: the file is larger "
                                     "than 67108864 bytes"));
    }
    EXPECT_TRUE(service.requests().empty());
}

// A file with keys it should not have is refused with one line that names the first five, each cut to 64
// characters, and counts the rest: a file of many keys, or of one long key, makes it no longer, and costs
// about what the same keys cost inside one member.
TEST_F(SessionFaults, AnErrorLineNamesOnlyAFewOfTheKeysThatDoNotBelong) {
    const std::string session = mivo_cli::write_json(stored_session("http://127.0.0.1:1"));
    // `"key": 0` for each key, with a comma before each.
    const auto members = [](const std::vector<std::string>& keys) {
        std::string text;
        for (const auto& key : keys) text += ",\"" + key + "\": 0";
        return text;
    };
    // The session file, or another, with these members after its own.
    const auto with_keys = [&](const std::vector<std::string>& keys, std::string file = "") {
        if (file.empty()) file = session;
        return file.insert(file.rfind('}'), members(keys));
    };
    const auto refused = [](const std::string& reasons) {
        return error(
            "Unexpected error: Invalid configuration file: session data must have exactly the eight "
            "session keys; " +
            reasons);
    };
    const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f"};
    const std::vector<std::string> five(letters.begin(), letters.begin() + 5);
    Json without_one = stored_session("http://127.0.0.1:1");
    without_one.erase("is_revoked");
    const std::string seven_keys = mivo_cli::write_json(without_one);
    struct Case {
        std::string content;
        std::string err;
    };
    const std::vector<Case> cases = {
        {with_keys(five), refused(R"(unexpected: "a", "b", "c", "d", "e")")},
        {with_keys(letters), refused(R"(unexpected: "a", "b", "c", "d", "e" and 1 more)")},
        {with_keys(letters, seven_keys),
         refused(R"(missing: is_revoked; unexpected: "a", "b", "c", "d", "e" and 1 more)")},
        {with_keys({std::string(64, 'k')}), refused("unexpected: \"" + std::string(64, 'k') + "\"")},
        {with_keys({std::string(65, 'k')}), refused("unexpected: \"" + std::string(64, 'k') + "\"...")},
        {with_keys({std::string(16 << 20, 'k')}), refused("unexpected: \"" + std::string(64, 'k') + "\"...")},
        {with_keys({"\xf0\x9f\x98\x80\xf0\x9f\x98\x80" + std::string(63, 'k')}),
         refused("unexpected: \"\\ud83d\\ude00\\ud83d\\ude00" + std::string(62, 'k') + "\"...")},
    };
    for (const auto& c : cases) {
        write_session_file(home.path(), c.content);
        const CliResult result = run_mivo({"auth", "status"}, {.home = home.path()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err == c.err) << result.err.size() << " bytes: " << result.err.substr(0, 300);
    }

    // Many keys of emoji, which the line would write at three times their size.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int count = 20000;
#else
    constexpr int count = 100000;
#endif
    std::string emoji;
    for (int i = 0; i < 30; ++i) emoji += "\xf0\x9f\x98\x80";
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(emoji + std::to_string(1000000 + i));
    std::string nested = session;
    nested.insert(nested.rfind('}'), ",\"extra\": {" + members(keys).substr(1) + "}");

    const CliOptions options{.home = home.path(), .timeout = 120s, .measure_address_space = true};
    const auto timed = [&](const std::string& content, CliResult& result) {
        write_session_file(home.path(), content);
        const auto start = children_cpu_time();
        result = run_mivo({"auth", "status"}, options);
        return (children_cpu_time() - start).count();
    };
    CliResult inside, many;
    const double inside_time = timed(nested, inside);
    const double many_time = timed(with_keys(keys), many);
    EXPECT_EQ(inside.err, refused(R"(unexpected: "extra")"));
    std::string shown_emoji;
    for (int i = 0; i < 30; ++i) shown_emoji += "\\ud83d\\ude00";
    std::string first_five;
    for (int i = 0; i < 5; ++i)
        first_five += (i > 0 ? ", \"" : "\"") + shown_emoji + std::to_string(1000000 + i) + "\"";
    EXPECT_TRUE(many.err ==
                refused("unexpected: " + first_five + " and " + std::to_string(count - 5) + " more"))
        << many.err.size() << " bytes: " << many.err.substr(0, 300);
    EXPECT_LT(many_time, 2 * inside_time + 0.5) << many_time << " s against " << inside_time << " s";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(many.peak_address_space, inside.peak_address_space / 2 * 3)
        << (many.peak_address_space >> 20) << " MiB against " << (inside.peak_address_space >> 20) << " MiB";
#endif
}

// The session folder changes while the login waits for the service: a folder that is gone is made
// again; a save that cannot be made leaves what stands there, and no temporary file.
TEST_F(SessionFaults, AFolderThatChangesDuringTheLogin) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder)> change;
        int code;
        std::function<void(const fs::path& folder)> kept;  // what the change left stays; none: a success
    };
    const std::vector<Case> cases = {
        {"folder removed", [](const fs::path& folder) { fs::remove_all(folder); }, 0, {}},
        {"folder replaced by a file",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             std::ofstream(folder) << "not a folder";
         },
         2,
         [](const fs::path& folder) {
             std::ifstream in(folder);
             EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");
         }},
        {"file replaced by a folder",
         [](const fs::path& folder) {
             fs::remove(folder / "config.json");
             fs::create_directories(folder / "config.json" / "inside");
         },
         2,
         [](const fs::path& folder) {
             EXPECT_TRUE(fs::is_directory(folder / "config.json" / "inside"));
             EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"config.json"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service([&](const RecordedRequest& request) {
            c.change(folder());
            return token_for(request);
        });
        write_session(home.path(), stored_session(service.base_url()));
        const CliResult result = login(service.base_url(), "alice");
        EXPECT_EQ(result.exit_code, c.code);
        if (c.kept) {
            EXPECT_EQ(result.out, info("Authenticating..."));
            EXPECT_TRUE(
                result.err.starts_with(error_start("Authentication failed: Failed to save configuration: ")))
                << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            c.kept(folder());
        } else {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(mivo_cli::parse_json(*read_session_file(home.path())),
                      session_of("alice", service.base_url()));
            EXPECT_TRUE(owner_only(file()));
        }
        fs::remove_all(folder());
    }
}

TEST_F(SessionFaults, LogoutOnAFullDiskKeepsTheSession) {
    const std::string stored = mivo_cli::write_json(stored_session("http://127.0.0.1:1"));
    write_session_file(home.path(), stored);
    CliResult result;
    {
        const FileSizeLimit limit(1);
        result = mivo({"auth", "logout"});
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(error_start("Logout failed: Failed to save configuration: ")))
        << result.err;
    EXPECT_EQ(read_session_file(home.path()), stored);
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"config.json"});
}

// What stands in place of config.json before the run. A link is read through and replaced by a
// plain file at the next save, never written through; anything that is not a file stops every command.
TEST_F(SessionFaults, SomethingElseInPlaceOfTheFile) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
        int status_code;
        int login_code;
    };
    const auto link_to = [](const fs::path& target) {
        return [target](const fs::path& file, const fs::path& elsewhere) {
            fs::create_symlink(target.is_absolute() ? target : elsewhere / target, file);
        };
    };
    const std::vector<Case> cases = {
        {"link to a session file", link_to("session.json"), 0, 0},
        {"link to nothing", link_to("missing.json"), 2, 0},
        {"link to itself", [](const fs::path& file, const fs::path&) { fs::create_symlink(file, file); }, 1,
         1},
        {"folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file); }, 1, 1},
        {"link to a folder", link_to("."), 1, 1},
        {"named pipe", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); }, 1, 1},
        {"link to an endless device", link_to("/dev/zero"), 1, 1},
    };
    FakeService service(token_for);
    const TempDir elsewhere;
    const std::string target_content = mivo_cli::write_json(stored_session(service.base_url()));
    std::ofstream(elsewhere.path() / "session.json") << target_content;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder());
        c.make(file(), elsewhere.path());
        const auto kind = fs::symlink_status(file()).type();

        const CliResult status = mivo({"auth", "status"});
        EXPECT_FALSE(status.timed_out);
        EXPECT_EQ(status.exit_code, c.status_code) << status.err;
        const CliResult result = login(service.base_url(), "alice");
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, c.login_code) << result.err;

        for (const CliResult* run : {&status, &result}) {
            if (run->exit_code != 1) continue;
            EXPECT_EQ(run->out, "");
            EXPECT_TRUE(run->err.starts_with(error_start("Unexpected error: "))) << run->err;
            EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1) << run->err;
        }
        if (c.login_code == 0) {
            EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
            EXPECT_EQ(mivo_cli::parse_json(*read_session_file(home.path())),
                      session_of("alice", service.base_url()));
            EXPECT_TRUE(owner_only(file()));
        } else {
            EXPECT_EQ(fs::symlink_status(file()).type(), kind);
        }
        std::ifstream target(elsewhere.path() / "session.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), target_content);
        fs::remove_all(folder());
    }
}

// A folder that can be written but not read (mode 300): the new file is renamed into place and only the
// sync of the folder, which needs it open, cannot be made. The save is done all the same.
TEST_F(SessionFaults, AFolderThatCannotBeReadStillTakesTheSave) {
    std::optional<RunAs> user;
    if (::geteuid() == 0) {  // root reads any folder: the run is nobody's, in a home of nobody's
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run as";
        user = RunAs{nobody->pw_uid, nobody->pw_gid};
    }
    FakeService service(token_for);
    const std::string logged_out = "{}";
    const std::string logged_in = mivo_cli::write_json(session_of("alice", service.base_url()));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"auth", "logout"}, logged_out},
        {{"auth", "login", "--api-url", service.base_url(), "mivo-live-alice", "alice", "s3cret"}, logged_in},
    };
    for (const auto& [args, saved] : cases) {
        SCOPED_TRACE(args[1]);
        write_session(home.path(), stored_session(service.base_url()));
        for (const fs::path& path : {home.path(), folder(), file()}) {
            if (user) {
                ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0);
            }
        }
        fs::permissions(folder(), fs::perms::owner_write | fs::perms::owner_exec);
        const CliResult result = mivo(args, CliOptions{.user = user});
        fs::permissions(folder(), fs::perms::owner_all);
        if (result.exit_code == 126 || result.exit_code == 127)
            GTEST_SKIP() << "mivo cannot be run as nobody";
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_session_file(home.path()), saved);
        EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"config.json"});
    }
}

// Whatever the umask, a session folder that a run makes is owner-only: at the start of the run, and again
// at the save when it was removed meanwhile. A folder that is there keeps its mode.
TEST_F(SessionFaults, TheFolderIsMadeOwnerOnlyWhateverTheUmask) {
    struct Case {
        std::string name;
        mode_t umask;
        std::optional<mode_t> existing;
        bool removed_during_login;
        std::string mode;
    };
    const std::vector<Case> cases = {
        {"made at the start", 0000, std::nullopt, false, "700"},
        {"made at the start, the umask taking owner bits", 0277, std::nullopt, false, "700"},
        {"made again at the save", 0000, std::nullopt, true, "700"},
        {"there already", 0000, 0750, false, "750"},
    };
    bool remove_folder = false;
    FakeService service([&](const RecordedRequest& request) {
        if (remove_folder) fs::remove_all(folder());
        return token_for(request);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) {
            fs::create_directories(folder());
            ASSERT_EQ(::chmod(folder().c_str(), *c.existing), 0);
        }
        remove_folder = c.removed_during_login;
        const CliResult result = login(service.base_url(), "alice", CliOptions{.umask = c.umask});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(mode_of(folder()), c.mode);
        EXPECT_TRUE(owner_only(file()));
        fs::remove_all(folder());
    }
}

// A signal that ends the run while the save waits for the disk (sent as the run first syncs a file, the
// temporary file before its rename): the run ends by that signal, the session file stays as it was, and
// the temporary file, which holds the new client key and token, is gone.
TEST_F(SessionFaults, ASignalDuringTheSaveLeavesNoTemporaryFile) {
    FakeService service(token_for);
    const std::string stored = mivo_cli::write_json(stored_session(service.base_url()));
    const std::vector<std::vector<std::string>> runs = {
        {"auth", "logout"},
        {"auth", "login", "--api-url", service.base_url(), "mivo-live-alice", "alice", "s3cret"},
    };
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        for (const auto& args : runs) {
            SCOPED_TRACE(args[1] + " " + strsignal(signal));
            write_session_file(home.path(), stored);
            // A traced run is slow: it keeps the default time-out.
            const CliResult result = run_mivo(
                args, CliOptions{.home = home.path(), .signal_at_call = SignalAtCall{SYS_fsync, signal}});
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.signal, signal) << result.err;
            EXPECT_EQ(read_session_file(home.path()), stored);
            EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"config.json"});
            fs::remove_all(folder());
        }
    }
}

// A signal that the run was started with ignored (nohup, a background job of a script), sent at the same
// point, changes nothing: the login is saved and the run ends as usual.
TEST_F(SessionFaults, ASignalIgnoredAtStartStaysIgnored) {
    FakeService service(token_for);
    const std::vector<std::string> args = {
        "auth", "login", "--api-url", service.base_url(), "mivo-live-alice", "alice", "s3cret"};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal));
        // An ignored signal stays ignored across exec.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(signal, &ignore, &previous), 0);
        const CliResult result = run_mivo(
            args, CliOptions{.home = home.path(), .signal_at_call = SignalAtCall{SYS_fsync, signal}});
        ::sigaction(signal, &previous, nullptr);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_session_file(home.path()),
                  mivo_cli::write_json(session_of("alice", service.base_url())));
        fs::remove_all(folder());
    }
}

}  // namespace
}  // namespace mivo_test
