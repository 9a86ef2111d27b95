// One way to run mivo for the tests of a behaviour that both runs must show: in this process through
// mivo_cli::main, and as the built binary. Both give the exit code, standard output and standard error
// (an in-process run neither ends by a signal nor times out).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace mivo_test {

enum class Runner { in_process, binary };

// How the test runner shows a runner in a test's name.
inline void PrintTo(Runner runner, std::ostream* out) {
    *out << (runner == Runner::in_process ? "InProcess" : "Binary");
}

// What a run gets besides its arguments.
struct RunSetting {
    std::filesystem::path home;
    std::string input{};                       // standard input, whose end follows
    std::map<std::string, std::string> env{};  // set for the run
};

CliResult run_by(Runner runner, const std::vector<std::string>& args, const RunSetting& setting);

// The test name suffix of a runner.
std::string runner_name(const ::testing::TestParamInfo<Runner>& info);

// A fixture whose tests run once per runner (MIVO_EVERY_RUNNER): `mivo` runs by the test's runner, with
// the fixture's `home` as HOME.
template <class Fixture>
class EveryRunnerOf : public Fixture, public ::testing::WithParamInterface<Runner> {
  protected:
    CliResult mivo(const std::vector<std::string>& args, const std::string& input = "",
                   const std::map<std::string, std::string>& env = {}) const {
        return run_by(this->GetParam(), args, {.home = this->home.path(), .input = input, .env = env});
    }
};

// A fresh HOME for each test.
class FreshHome : public ::testing::Test {
  protected:
    TempDir home;
};

using EveryRunner = EveryRunnerOf<FreshHome>;

#define MIVO_EVERY_RUNNER(fixture)                                                                  \
    INSTANTIATE_TEST_SUITE_P(                                                                       \
        , fixture, ::testing::Values(::mivo_test::Runner::in_process, ::mivo_test::Runner::binary), \
        ::mivo_test::runner_name)

}  // namespace mivo_test
