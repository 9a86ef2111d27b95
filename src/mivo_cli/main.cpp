/*
 * Finds the command classes of a fixed list of modules in a registry, builds the top-level parser
 * with one subparser per class, and runs the chosen command under guards. main calls
 * terminal::begin_run, then run_command, which turns an interrupt or any std::exception into the
 * result of fail. main also catches OutputFailed, so a failed standard output gives a single error
 * line. end_of_run is called last with the command's exit code: it flushes what is buffered, and
 * turns a late interrupt or a failed output into a failing code.
 */
#include "mivo_cli/main.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mivo_cli/config.hpp"
#include "mivo_cli/constants.hpp"
#include "mivo_cli/out_of_memory.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli {

namespace {

// The order of this array sets the order of the mapping and so the order in which subparsers are
// added.
constexpr const char* COMMAND_MODULES[] = {"auth", "integrations", "users"};

// A class counts only by its name suffix and by deriving from the base; BaseCommands itself
// matches the suffix and is excluded by name.
bool is_command_class(const commands::ModuleMember& member) {
    return member.is_class && member.name.ends_with("Commands") && member.name != "BaseCommands" &&
           member.derives_from_base_commands;
}

// The one line of a standard output that failed: what the run has done that cannot be undone, if anything,
// is lost with it and is said here.
std::string output_failure(int error) {
    const std::string reason = std::strerror(error);
    // With nothing recorded as done, the line only says writing failed; otherwise the done() text
    // leads, as in "<done>, but the output could not be written: <reason>".
    if (terminal::done().empty()) return "Failed to write to standard output: " + reason;
    return terminal::done() + ", but the output could not be written: " + reason;
}

// The handlers are installed before parsing, so an interrupt or out-of-memory during parsing is
// also caught by the handlers below.
int run_command(const std::vector<std::string>& args, const commands::CommandRegistry& registry) {
    try {
        install_out_of_memory_handler();
        terminal::install_interrupt_handler();
        auto [parser, mapping] = create_parser(registry);
        const argparse::Namespace parsed = parser->parse_args(args);
        const auto command = parsed.get("command");
        const auto chosen = std::find_if(mapping.begin(), mapping.end(),
                                         [&command](const auto& entry) { return entry.first == command; });
        // No mapping entry matches the parsed command name, so help is printed instead of running
        // anything.
        if (chosen == mapping.end()) {
            parser->print_help();
            return EXIT_INVALID_SUBCOMMAND;
        }
        // An interrupt during parsing ends the run here, before the config and the command object
        // exist.
        terminal::throw_if_interrupted();
        CLIConfig config;
        const auto command_object = chosen->second.create(config);
        const int exit_code = command_object->handle(parsed);
        // A Ctrl-C that came while nothing waited (printing, writing the session) still ends the run here,
        // unless what it did cannot be undone.
        if (terminal::interrupt_cancels()) throw Interrupted{};
        return exit_code;
    } catch (const Interrupted&) {
        terminal::clear_interrupt();
        discard_out();  // an interrupted run writes nothing more to standard output
        // The flag is cleared and buffered output dropped first, so only the interrupt message
        // remains.
        return fail(INTERRUPTED_MESSAGE);
    } catch (const std::exception& e) {
        return fail(std::string("Unexpected error: ").append(error_message(e)));
    }
}

}  // namespace

CommandMapping discover_commands(const commands::CommandRegistry& registry) {
    CommandMapping mapping;
    for (const std::string name : COMMAND_MODULES) {
        const std::string module_name = "mivo_cli.commands." + name;
        std::vector<commands::ModuleMember> members;
        try {
            const auto loader = registry.find(module_name);
            if (loader == registry.end())
                throw commands::ModuleImportError("No module named '" + module_name + "'");
            // A loader may itself throw ModuleImportError; it is handled like a missing module.
            members = loader->second();
        } catch (const commands::ModuleImportError& e) {
            print_error("Failed to import command module '" + name + "': " + e.what());
            throw ExitRequest{EXIT_GENERAL_ERROR};
        }
        // Byte order of UTF-8 text is code-point order.
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        // After sorting, the alphabetically first class that qualifies wins; a module with none
        // adds no command.
        const auto found = std::find_if(members.begin(), members.end(), is_command_class);
        if (found != members.end()) mapping.emplace_back(name, std::move(*found));
    }
    return mapping;
}

std::pair<std::unique_ptr<argparse::ArgumentParser>, CommandMapping> create_parser(
    const commands::CommandRegistry& registry) {
    auto parser = std::make_unique<argparse::ArgumentParser>(
        "mivo", "MIVO CLI - Command line interface for MIVO API", MAIN_EPILOG, argparse::Formatter::Raw);
    auto& subparsers = parser->add_subparsers("command", "Available commands", false);
    CommandMapping mapping = discover_commands(registry);
    for (const auto& [name, command_class] : mapping) command_class.add_subparser(subparsers);
    return {std::move(parser), std::move(mapping)};
}

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
    if (argc <= 1) return {};
    return {argv + 1, argv + argc};
}

int main(const std::vector<std::string>& args, const commands::CommandRegistry& registry) {
    terminal::begin_run();
    // Also where a guard's own error line finds standard output failed.
    try {
        return run_command(args, registry);
    } catch (const OutputFailed& failed) {
        discard_out();
        return fail(output_failure(failed.error));
    }
}

// The interrupt is checked before flushing, so the buffered output of a cancelled run is dropped,
// not written.
int end_of_run(int exit_code) {
    if (terminal::interrupt_cancels()) {
        discard_out();
        return fail(INTERRUPTED_MESSAGE);
    }
    try {
        flush_out();
    } catch (const OutputFailed& failed) {
        return fail(output_failure(failed.error));
    }
    // A flush can succeed after an earlier write failed; ferror still reports that earlier
    // failure.
    return std::ferror(stdout) != 0 ? EXIT_GENERAL_ERROR : exit_code;
}

}  // namespace mivo_cli
