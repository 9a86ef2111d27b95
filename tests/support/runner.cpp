#include "support/runner.hpp"

#include <memory>
#include <optional>

#include "support/cli.hpp"
#include "support/environment.hpp"
#include "support/piped_input.hpp"
#include "support/run_main.hpp"

namespace mivo_test {

namespace {

// The environment of an in-process run as the binary's child gets it: its own HOME, no COLUMNS or
// BROWSER of the test's, then the setting's variables.
CliResult run_in_process(const std::vector<std::string>& args, const RunSetting& setting) {
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", setting.home.string()}, {"COLUMNS", std::nullopt}, {"BROWSER", std::nullopt}};
    for (const auto& [name, value] : setting.env) env[name] = value;
    std::vector<std::unique_ptr<EnvironmentVariable>> guards;
    for (const auto& [name, value] : env)
        guards.push_back(std::make_unique<EnvironmentVariable>(name, value));
    PipedInput input(setting.input);
    input.close_input();
    return run_main(args);
}

CliResult run_binary(const std::vector<std::string>& args, const RunSetting& setting) {
    const CliOptions options{.home = setting.home, .input = setting.input, .env = setting.env};
    return run_mivo(args, options);
}

}  // namespace

CliResult run_by(Runner runner, const std::vector<std::string>& args, const RunSetting& setting) {
    return runner == Runner::in_process ? run_in_process(args, setting) : run_binary(args, setting);
}

std::string runner_name(const ::testing::TestParamInfo<Runner>& info) {
    return ::testing::PrintToString(info.param);
}

}  // namespace mivo_test
