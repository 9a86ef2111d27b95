// A stand-in web browser for tests: a shell script in a temporary folder that writes down how it was
// started (its arguments, its session, its blocked and ignored signals) to a file next to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace mivo_test {

class RecordingBrowser {
  public:
    struct Record {
        std::vector<std::string> args;
        long session_id = 0;
        std::string blocked_signals;  // hex mask, as /proc shows it
        std::string ignored_signals;
    };

    // `name` is the script's file name; after recording it stays alive for `linger`.
    explicit RecordingBrowser(const std::string& name = "browser",
                              std::chrono::seconds linger = std::chrono::seconds(0));

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string command() const { return script_.string(); }

    // The record once the browser has run, or nothing when it has not within `timeout`.
    std::optional<Record> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    TempDir dir_;
    std::filesystem::path script_;
    std::filesystem::path record_;
};

}  // namespace mivo_test
