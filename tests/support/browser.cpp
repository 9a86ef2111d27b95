/*
 * Writes a shell script that records how it was started, then reads that record back. The
 * constructor writes the script into the temporary folder and makes it runnable. When a process
 * runs it, the script writes its arguments, session id and signal masks to the record file and
 * finishes with an "end" line. wait polls for that line before parsing.
 */
#include "support/browser.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace mivo_test {

namespace {

// Drops the spaces and tabs that /proc puts after a field's colon; a text that is all blank gives
// an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

RecordingBrowser::RecordingBrowser(const std::string& name, std::chrono::seconds linger)
    : script_(dir_.path() / name), record_(dir_.path() / "record") {
    // Shell built-ins only, so the script also runs with PATH pointing elsewhere.
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "{\n"
                           << "  for arg in \"$@\"; do printf 'arg:%s\\n' \"$arg\"; done\n"
                           << "  read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                           << "  printf 'sid:%s\\n' \"$sid\"\n"
                           << "  while read -r line; do\n"
                           << "    case $line in SigBlk:*|SigIgn:*) printf '%s\\n' \"$line\";; esac\n"
                           << "  done < /proc/$$/status\n"
                           << "  printf 'end\\n'\n"
                           << "} > '" << record_.string() << "'\n"
                           << (linger.count() > 0 ? "exec /bin/sleep " + std::to_string(linger.count()) + "\n"
                                                  : std::string());
    // Owner read, write and execute only: without the execute bit the script could not be started
    // as a command.
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
}

std::optional<RecordingBrowser::Record> RecordingBrowser::wait(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(record_);
        std::stringstream text;
        text << in.rdbuf();
        // The redirection creates the record file before anything is written, so a file caught
        // mid-write lacks the final "end" line. It is read again 20 ms later rather than parsed
        // half-done.
        if (text.str().ends_with("end\n")) {
            Record record;
            for (std::string line; std::getline(text, line);) {
                if (line.starts_with("arg:")) record.args.push_back(line.substr(4));
                if (line.starts_with("sid:")) record.session_id = std::stol(line.substr(4));
                if (line.starts_with("SigBlk:")) record.blocked_signals = trimmed(line.substr(7));
                if (line.starts_with("SigIgn:")) record.ignored_signals = trimmed(line.substr(7));
            }
            return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace mivo_test
