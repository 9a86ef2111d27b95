/*
 * Implements the command-line parser: each ArgumentParser keeps its options, its positional places
 * (at most one of them a set of sub-commands) and its defaults in Impl. parse_args calls
 * parse_known, which walks the words once: "--" ends options, option-like words go to take_option,
 * and other words fill the positional places in order. A sub-command place hands every remaining
 * word to the chosen sub-parser recursively. Each parser then checks its required places and
 * applies its defaults, the deepest first, and only the top level reports unrecognized words.
 * Usage errors pass through report, then error, which throws ExitRequest{2}.
 */
#include "mivo_cli/argparse.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/utf8.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::argparse {

namespace {

// Help texts start in this column (counted from 0); entries are indented two blanks, sub-commands four.
constexpr std::size_t HELP_POSITION = 24;
constexpr std::size_t ENTRY_INDENT = 2;
constexpr std::size_t CHOICE_INDENT = 4;
// The narrowest column that text is wrapped to, so that a tiny terminal still gets readable help.
constexpr std::size_t MIN_TEXT_WIDTH = 11;
constexpr std::string_view USAGE_PREFIX = "usage: ";
constexpr std::string_view HELP_ENTRY = "-h, --help";
constexpr std::string_view HELP_TEXT = "show this help message and exit";

// COLUMNS when it is a positive number, else the terminal of standard output, else 80; minus 2.
std::size_t text_width() {
    std::size_t columns = 0;
    if (const char* env = std::getenv("COLUMNS")) {
        const std::string_view text(env);
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be digits: "100" gives 100, while "100x", "abc" or "0" fall through
        // to the terminal.
        if (ec == std::errc() && end == text.data() + text.size()) columns = value;
    }
    if (columns == 0 && isatty(STDOUT_FILENO)) {
        winsize size{};
        // A terminal that reports 0 columns leaves the 80 fallback to apply.
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
    }
    if (columns == 0) columns = 80;
    // Example: 100 columns gives 98; 5 columns is raised to 13 and gives 11, the narrowest width.
    return std::max(columns, MIN_TEXT_WIDTH + 2) - 2;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-N", "-N.N" or "-.N".
bool is_negative_number(std::string_view word) {
    // Examples: "-5", "-5.2" and "-.5" are numbers; "-", "-.", "-5." and "-5a" are not, since each
    // part around the dot must be digits.
    if (!word.starts_with('-')) return false;
    const std::string_view number = word.substr(1);
    const std::size_t dot = number.find('.');
    if (dot == std::string_view::npos) return all_digits(number);
    return (dot == 0 || all_digits(number.substr(0, dot))) && all_digits(number.substr(dot + 1));
}

// A negative number is a value, as a positional and as an option's value: every option name starts with
// "--", so no option looks like one.
bool looks_like_option(const std::string& word) {
    // A lone "-" is one character long and so counts as a value.
    return word.size() > 1 && word[0] == '-' && !is_negative_number(word);
}

// Running text as lines of at most `width` code points, white space collapsed. A word wider than the
// width stands alone on its line rather than being cut (URLs and addresses stay whole).
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_width = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_blank(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t end = std::find_if(text.begin() + pos, text.end(), is_blank) - text.begin();
        const std::string_view word = text.substr(pos, end - pos);
        const std::size_t word_width = code_point_count(word);
        // Example at width 10: "aaaa bbbb" is 9 wide, so adding "cc" would need 12 and starts a
        // new line; an empty line takes any word, however wide.
        if (!line.empty() && line_width + 1 + word_width > width) {
            lines.push_back(std::move(line));
            line.clear();
            line_width = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++line_width;
        }
        line += word;
        line_width += word_width;
        pos = end;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i];
    }
    return joined;
}

// One help entry at `indent`, its help from HELP_POSITION on: on the entry's own line when that leaves
// two blanks between them, else from the next line.
void append_entry(std::string& out, std::size_t indent, std::string_view entry, std::string_view help,
                  std::size_t width) {
    // The help column is never narrower than MIN_TEXT_WIDTH: width 30 gives max(30, 35) - 24 = 11,
    // width 100 gives 76.
    const auto lines = wrap(help, std::max(width, HELP_POSITION + MIN_TEXT_WIDTH) - HELP_POSITION);
    out.append(indent, ' ');
    out += entry;
    auto line = lines.begin();
    const std::size_t entry_end = indent + code_point_count(entry);
    // Example at indent 2: a 20-wide entry ends at 22, leaving two blanks, so its help follows on
    // the same line; a 21-wide entry pushes all help to the next lines. Empty help leaves the
    // entry alone on its line.
    if (line != lines.end() && entry_end + 2 <= HELP_POSITION) {
        out.append(HELP_POSITION - entry_end, ' ');
        out += *line++;
    }
    out += '\n';
    for (; line != lines.end(); ++line) {
        out.append(HELP_POSITION, ' ');
        out += *line;
        out += '\n';
    }
}

}  // namespace

struct ArgumentParser::Impl {
    // A positional place of the parser: an argument, or (when `set` is given) the set of sub-commands.
    struct Positional {
        Argument argument;
        // Points at the set owned by `set` below; not owned here.
        const SubParsers* set = nullptr;
    };

    std::string description;
    std::string epilog;
    Formatter formatter = Formatter::Default;
    std::vector<Argument> options;
    std::vector<Positional> positionals;  // in the order added
    // Owns the parser's only set of sub-commands; add_subparsers refuses a second.
    std::unique_ptr<SubParsers> set;
    std::map<std::string, std::string> defaults;
    ErrorHandler error_handler;

    const Argument* find_option(std::string_view name) const {
        // Exact match on the full name; the first option added with that name wins.
        const auto found = std::find_if(options.begin(), options.end(),
                                        [name](const Argument& option) { return option.name == name; });
        return found == options.end() ? nullptr : &*found;
    }

    // Description and epilog: as written (raw) or as running text (default); no trailing line break.
    std::string text_block(const std::string& text, std::size_t width) const {
        // Default mode collapses all white space, blank lines included, into wrapped lines; raw
        // mode only drops trailing line breaks. Empty text gives an empty block, and format_help
        // then prints no section for it.
        if (formatter == Formatter::Default) return join(wrap(text, width), "\n");
        std::string block = text;
        while (!block.empty() && block.back() == '\n') block.pop_back();
        return block;
    }
};

// ---- Namespace ----

std::optional<std::string> Namespace::get(const std::string& dest) const {
    const auto found = values_.find(dest);
    // A destination set to no value and one never set both give nullopt; contains tells them
    // apart.
    return found == values_.end() ? std::nullopt : found->second;
}

bool Namespace::contains(const std::string& dest) const { return values_.contains(dest); }

void Namespace::set(const std::string& dest, std::optional<std::string> value) {
    values_[dest] = std::move(value);
}

// ---- SubParsers ----

SubParsers::SubParsers(ArgumentParser& parent, std::string dest, std::string help, bool required)
    : parent_(parent), dest_(std::move(dest)), help_(std::move(help)), required_(required) {}

ArgumentParser& SubParsers::add_parser(const std::string& name, const std::string& help,
                                       const std::string& epilog, Formatter formatter) {
    // choices_ and parsers_ grow in step, so index i of one matches index i of the other in find.
    choices_.emplace_back(name, help);
    // The sub-parser's prog is the parent's prog plus the name, so its usage line shows the whole
    // path, as "PROG NAME".
    parsers_.push_back(std::make_unique<ArgumentParser>(parent_.prog() + " " + name, "", epilog, formatter));
    return *parsers_.back();
}

std::string SubParsers::choices_text() const {
    std::vector<std::string> names;
    for (const auto& choice : choices_) names.push_back(choice.first);
    std::string text = "{";
    text += join(names, ",");
    text += '}';
    return text;
}

std::string SubParsers::name() const { return dest_.empty() ? choices_text() : dest_; }

ArgumentParser* SubParsers::find(const std::string& choice) const {
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i].first == choice) return parsers_[i].get();
    }
    return nullptr;
}

// ---- ArgumentParser ----

ArgumentParser::ArgumentParser(std::string prog, std::string description, std::string epilog,
                               Formatter formatter)
    : prog_(std::move(prog)), impl_(std::make_unique<Impl>()) {
    impl_->description = std::move(description);
    impl_->epilog = std::move(epilog);
    impl_->formatter = formatter;
}

ArgumentParser::~ArgumentParser() = default;

void ArgumentParser::add_argument(Argument argument) {
    // Only a "--" name is an option; "-x" would be added as a positional.
    const bool is_option = argument.name.starts_with("--");
    if (argument.dest.empty()) {
        // Example: "--client-key" gives dest "client_key"; a name of dashes only gives an empty
        // dest.
        argument.dest =
            argument.name.substr(std::min(argument.name.find_first_not_of('-'), argument.name.size()));
        std::replace(argument.dest.begin(), argument.dest.end(), '-', '_');
    }
    if (argument.metavar.empty()) {
        argument.metavar = argument.dest;
        // Example: option "--client-key" gets metavar "CLIENT_KEY", while positional "name" keeps
        // "name".
        if (is_option) {
            std::transform(argument.metavar.begin(), argument.metavar.end(), argument.metavar.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
    }
    if (is_option) {
        impl_->options.push_back(std::move(argument));
    } else {
        impl_->positionals.push_back({std::move(argument), nullptr});
    }
}

SubParsers& ArgumentParser::add_subparsers(const std::string& dest, const std::string& help, bool required) {
    // The set is referenced by its caller and by the positional list: it must never be replaced.
    if (impl_->set) throw std::logic_error(prog_ + " already has a set of sub-commands");
    impl_->set.reset(new SubParsers(*this, dest, help, required));
    // The set takes the next positional place; positionals added after it can never be filled,
    // since parsing stops once a sub-command is chosen.
    impl_->positionals.push_back({Argument{}, impl_->set.get()});
    return *impl_->set;
}

void ArgumentParser::set_defaults(const std::string& dest, const std::string& value) {
    impl_->defaults[dest] = value;
}

void ArgumentParser::set_error_handler(ErrorHandler handler) { impl_->error_handler = std::move(handler); }

void ArgumentParser::error(const std::string& message) {
    // Standard output is flushed first so that anything already printed comes out before the
    // error.
    flush_out();
    // The message quotes words of the command line: their controls are shown escaped.
    write_err(format_usage() + prog_ + ": error: " + escape_non_json(message) + "\n");
    throw ExitRequest{2};
}

void ArgumentParser::report(const std::string& message) {
    if (impl_->error_handler) impl_->error_handler(message);
    error(message);
}

std::string ArgumentParser::format_usage() const {
    // "[-h]" always leads, then each option as "[--name METAVAR]", in the order added.
    std::vector<std::string> optionals{"[-h]"};
    for (const auto& option : impl_->options)
        optionals.push_back("[" + option.name + " " + option.metavar + "]");
    std::vector<std::string> positionals;
    for (const auto& item : impl_->positionals) {
        if (item.set != nullptr) {
            // A set of sub-commands shows as "{a,b} ..."; an optional positional is bracketed.
            positionals.push_back(item.set->choices_text() + " ...");
        } else if (item.argument.nargs == Nargs::Optional) {
            positionals.push_back("[" + item.argument.metavar + "]");
        } else {
            positionals.push_back(item.argument.metavar);
        }
    }

    const std::size_t width = text_width();
    std::string out = std::string(USAGE_PREFIX) + prog_;
    std::string one_line = out + " " + join(optionals, " ");
    if (!positionals.empty()) one_line.append(" ").append(join(positionals, " "));
    if (code_point_count(one_line) <= width) return one_line + "\n";

    // Too long: items are never split; continuation lines line up after "usage: PROG ", and the
    // positionals begin a line of their own.
    const std::size_t indent = code_point_count(out) + 1;
    // Example: prog "app" makes "usage: app" 10 wide, so continuation lines start with 11 blanks;
    // column starts at 10 with line_start false, so the first item is preceded by one blank.
    std::size_t column = indent - 1;
    bool line_start = false;
    const auto new_line = [&] {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        line_start = true;
    };
    const auto place = [&](const std::string& item) {
        const std::size_t item_width = code_point_count(item);
        // A fresh line takes an item even if it is wider than the rest of the line.
        if (!line_start && column + 1 + item_width > width) new_line();
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item_width;
        line_start = false;
    };
    for (const auto& item : optionals) place(item);
    if (!positionals.empty()) new_line();
    for (const auto& item : positionals) place(item);
    return out + "\n";
}

std::string ArgumentParser::format_help() const {
    const std::size_t width = text_width();
    std::string out = format_usage();
    if (const std::string description = impl_->text_block(impl_->description, width); !description.empty()) {
        out += "\n" + description + "\n";
    }
    if (!impl_->positionals.empty()) {
        out += "\npositional arguments:\n";
        for (const auto& item : impl_->positionals) {
            if (item.set == nullptr) {
                append_entry(out, ENTRY_INDENT, item.argument.metavar, item.argument.help, width);
                continue;
            }
            // A set is listed under its choices text with its help, then each choice as its own
            // entry, indented four.
            append_entry(out, ENTRY_INDENT, item.set->choices_text(), item.set->help_, width);
            for (const auto& [name, help] : item.set->choices_)
                append_entry(out, CHOICE_INDENT, name, help, width);
        }
    }
    out += "\noptions:\n";
    // The help option always opens the options section, even when the parser has no other options.
    append_entry(out, ENTRY_INDENT, HELP_ENTRY, HELP_TEXT, width);
    for (const auto& option : impl_->options) {
        append_entry(out, ENTRY_INDENT, option.name + " " + option.metavar, option.help, width);
    }
    if (const std::string epilog = impl_->text_block(impl_->epilog, width); !epilog.empty()) {
        out += "\n" + epilog + "\n";
    }
    return out;
}

void ArgumentParser::print_help() const {
    write_out(format_help());
    flush_out();
}

Namespace ArgumentParser::parse_args(const std::vector<std::string>& args) {
    Namespace result;
    std::vector<std::string> extras;
    parse_known(args, 0, false, result, extras);
    // Extras gathered by sub-parsers come back here too, so they are reported once for the whole
    // command line, e.g. "unrecognized arguments: --x foo".
    if (!extras.empty()) report("unrecognized arguments: " + join(extras, " "));
    return result;
}

void ArgumentParser::parse_known(const std::vector<std::string>& words, std::size_t first, bool options_ended,
                                 Namespace& result, std::vector<std::string>& extras) {
    std::size_t filled = 0;  // positional places taken
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        // "--" itself is dropped; every later word, "-x" included, fills positional places, and
        // this carries into the sub-parser.
        if (!options_ended && word == "--") {
            options_ended = true;
        } else if (!options_ended && looks_like_option(word)) {
            // Returns the index of the option's value when it used the next word, so that word is
            // skipped.
            i = take_option(words, i, result, extras);
        } else if (filled == impl_->positionals.size()) {
            extras.push_back(word);
        } else if (const Impl::Positional& item = impl_->positionals[filled++]; item.set == nullptr) {
            result.set(item.argument.dest, word);
        } else {
            // The chosen sub-command takes every remaining word.
            choose(*item.set, word, result).parse_known(words, i + 1, options_ended, result, extras);
            // Nothing remains for this parser: options after the sub-command name are looked up
            // only in the sub-parser, so one of this parser's options given there ends up among
            // the extras.
            break;
        }
    }
    // A sub-parser has already run both steps, so its defaults are in `result` before this
    // parser's are applied.
    require_positionals(filled);
    apply_defaults(result);
}

std::size_t ArgumentParser::take_option(const std::vector<std::string>& words, std::size_t i,
                                        Namespace& result, std::vector<std::string>& extras) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") {
        print_help();
        throw ExitRequest{0};
    }
    // Example: "--name=a=b" splits at the first "=", giving value "a=b"; without "=" the whole
    // word is the name.
    const std::size_t equals = word.find('=');
    const Argument* option = impl_->find_option(word.substr(0, equals));
    if (option == nullptr) {
        // An unknown option-like word is kept as an extra; the word after it is then read on its
        // own, as a positional or an option.
        extras.push_back(word);
    } else if (equals != std::string::npos) {
        result.set(option->dest, word.substr(equals + 1));
    } else if (i + 1 < words.size() && !looks_like_option(words[i + 1])) {
        result.set(option->dest, words[++i]);
    } else {
        report("argument " + option->name + ": expected one argument");
    }
    return i;
}

ArgumentParser& ArgumentParser::choose(const SubParsers& set, const std::string& word, Namespace& result) {
    ArgumentParser* chosen = set.find(word);
    // report does not return, so the dereference below is only reached with a found parser.
    if (chosen == nullptr) {
        std::vector<std::string> quoted;
        for (const auto& choice : set.choices_) quoted.push_back("'" + choice.first + "'");
        // Example: "argument command: invalid choice: 'x' (choose from 'a', 'b')".
        report("argument " + set.name() + ": invalid choice: '" + word + "' (choose from " +
               join(quoted, ", ") + ")");
    }
    // A set with an empty dest records no choice.
    if (!set.dest_.empty()) result.set(set.dest_, word);
    return *chosen;
}

void ArgumentParser::require_positionals(std::size_t filled) {
    std::vector<std::string> missing;
    // Example: places "connector" (one) and "identifier" (optional) with none filled report only
    // "connector"; a set is named only when it is required.
    for (std::size_t i = filled; i < impl_->positionals.size(); ++i) {
        const Impl::Positional& item = impl_->positionals[i];
        if (item.set != nullptr) {
            if (item.set->required_) missing.push_back(item.set->name());
        } else if (item.argument.nargs == Nargs::One) {
            missing.push_back(item.argument.metavar);
        }
    }
    if (!missing.empty()) report("the following arguments are required: " + join(missing, ", "));
}

void ArgumentParser::apply_defaults(Namespace& result) const {
    // Values given on the command line, also by a sub-command deeper on the path, win over defaults;
    // this parser's own defaults win over the defaults of its options.
    for (const auto& [dest, value] : impl_->defaults) {
        if (!result.contains(dest)) result.set(dest, value);
    }
    for (const auto& option : impl_->options) {
        // An option's own default applies only when neither the command line nor set_defaults gave
        // its destination a value.
        if (option.default_value && !result.contains(option.dest))
            result.set(option.dest, *option.default_value);
    }
}

}  // namespace mivo_cli::argparse
