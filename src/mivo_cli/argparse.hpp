// The command-line parser: nested sets of sub-commands, options with one value, positionals of arity
// one or zero-or-one, per-parser defaults, replaceable error reports and printed help.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mivo_cli::argparse {

// Raw keeps the description and epilog as written; Default re-wraps the epilog as running text.
enum class Formatter { Default, Raw };

enum class Nargs { One, Optional };

// One argument of a parser. A name that starts with "--" is an option taking one value; any other
// name is a positional. Every member has an initializer, so designated initializers may leave any out.
struct Argument {
    std::string name{};
    std::string dest{};  // empty: the name without leading dashes, "-" turned into "_"
    std::string help{};
    std::string metavar{};  // empty: the dest (positionals) or DEST in capitals (options)
    std::optional<std::string> default_value{};  // options only
    Nargs nargs = Nargs::One;                    // positionals only
};

// The parsed command line: destination -> value. A destination that the command line leaves without
// a value (an optional positional not given, a set of sub-commands with no choice) is absent.
class Namespace {
  public:
    std::optional<std::string> get(const std::string& dest) const;
    bool contains(const std::string& dest) const;
    void set(const std::string& dest, std::optional<std::string> value);

  private:
    std::map<std::string, std::optional<std::string>> values_;
};

class ArgumentParser;

class SubParsers {
  public:
    ArgumentParser& add_parser(const std::string& name, const std::string& help = "",
                               const std::string& epilog = "", Formatter formatter = Formatter::Default);

  private:
    friend class ArgumentParser;
    SubParsers(ArgumentParser& parent, std::string dest, std::string help, bool required);

    std::string choices_text() const;  // "{a,b,c}"
    std::string name() const;          // in messages: the dest, else the choices
    ArgumentParser* find(const std::string& choice) const;

    ArgumentParser& parent_;
    std::string dest_;
    std::string help_;
    bool required_;
    std::vector<std::pair<std::string, std::string>> choices_;  // name, help; in the order added
    std::vector<std::unique_ptr<ArgumentParser>> parsers_;
};

class ArgumentParser {
  public:
    using ErrorHandler = std::function<void(const std::string& message)>;

    explicit ArgumentParser(std::string prog, std::string description = "", std::string epilog = "",
                            Formatter formatter = Formatter::Default);
    ~ArgumentParser();
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;

    void add_argument(Argument argument);
    SubParsers& add_subparsers(const std::string& dest, const std::string& help = "", bool required = false);
    void set_defaults(const std::string& dest, const std::string& value);

    // Replaces the usage-error report. The handler is expected to end the run (throw ExitRequest); if it
    // returns, the default report runs.
    void set_error_handler(ErrorHandler handler);

    // The default report: usage line and "PROG: error: MESSAGE" on standard error, then ExitRequest{2}.
    [[noreturn]] void error(const std::string& message);

    std::string format_usage() const;  // "usage: ..." line(s), ending with a line break
    std::string format_help() const;
    void print_help() const;  // on standard output

    // "-h"/"--help" prints the help of the parser it belongs to and throws ExitRequest{0}.
    Namespace parse_args(const std::vector<std::string>& args);

    const std::string& prog() const { return prog_; }

  private:
    struct Impl;

    // Parses words[first..] for this parser and the sub-parser it hands the rest to; words that no
    // parser on the path takes go to `extras`.
    void parse_known(const std::vector<std::string>& words, std::size_t first, bool options_ended,
                     Namespace& result, std::vector<std::string>& extras);
    // Takes the option at words[i] and its value; returns the index of the last word taken.
    std::size_t take_option(const std::vector<std::string>& words, std::size_t i, Namespace& result,
                            std::vector<std::string>& extras);
    // The sub-parser that `word` names in `set` (recorded under the set's dest); a usage error otherwise.
    ArgumentParser& choose(const SubParsers& set, const std::string& word, Namespace& result);
    // A usage error naming each required positional place from number `filled` on.
    void require_positionals(std::size_t filled);
    void apply_defaults(Namespace& result) const;
    // A usage error of this parser: the replaced handler first, then the default report.
    [[noreturn]] void report(const std::string& message);

    std::string prog_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mivo_cli::argparse
