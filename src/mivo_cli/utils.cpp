#include "mivo_cli/utils.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "mivo_cli/display.hpp"
#include "mivo_cli/streams.hpp"
#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

namespace {

// Messages, titles and cells may carry text from outside the program; its controls are shown escaped.
std::string status_line(std::string_view color, std::string_view symbol, std::string_view message) {
    std::string line(color);
    line.append(symbol).append(" ").append(escape_controls(message)).append(Colors::RESET).append("\n");
    return line;
}

constexpr std::size_t TABLE_PIECE = 1 << 16;

// Past this much filling in all, a table is written unpadded: each row is filled out to the widest cell of
// every column, and the rule is as long as the filled header line, so a small reply could otherwise write
// terabytes.
constexpr std::uint64_t MAX_TABLE_PADDING = std::uint64_t{64} << 20;

void pad_to(std::string& line, std::string_view cell, std::size_t width) {
    line.append(cell);
    if (width == 0) return;
    const std::size_t length = code_point_count(cell);
    if (length < width) line.append(width - length, ' ');
}

// Each cell becomes its shown text in place: a large table is not held twice. A value's cell holds it as a
// JSON text.
void make_shown(Json& cell) {
    if (cell.is_string()) {
        auto& text = cell.get_ref<std::string&>();
        text = escape_controls(std::move(text));  // a text's display text is the text
    } else {
        cell = escape_controls(display_text(cell));
    }
}

void make_shown(std::string& cell) { cell = escape_controls(std::move(cell)); }

const std::string& shown_text(const Json& cell) { return cell.get_ref<const std::string&>(); }
const std::string& shown_text(const std::string& cell) { return cell; }

// Cells past the last header have no width of their own: they are written as they are.
template <typename Items>
void append_row(std::string& out, const Items& items, const std::vector<std::size_t>& widths) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += " | ";
        pad_to(out, shown_text(items[i]), i < widths.size() ? widths[i] : 0);
    }
}

// Each column's width, or none when the table is to be written unpadded. How many cells of what length in
// all each column holds gives the filling of the whole table before it is written. Makes every cell as it
// is shown.
template <typename Cell>
std::vector<std::size_t> column_widths(const std::vector<std::string>& headers,
                                       std::vector<std::vector<Cell>>& rows) {
    std::vector<std::size_t> header_widths;
    for (const auto& header : headers) header_widths.push_back(code_point_count(header));
    std::vector<std::size_t> widths = header_widths;
    std::vector<std::uint64_t> cells(headers.size(), 1);
    std::vector<std::uint64_t> lengths(header_widths.begin(), header_widths.end());
    for (auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            make_shown(row[i]);
            if (i >= widths.size()) continue;
            const std::size_t length = code_point_count(shown_text(row[i]));
            widths[i] = std::max(widths[i], length);
            ++cells[i];
            lengths[i] += length;
        }
    }
    // A blank of the header line counts twice: the rule under it is one dash longer.
    std::uint64_t padding = 0;
    for (std::size_t i = 0; i < widths.size(); ++i)
        padding += cells[i] * widths[i] - lengths[i] + (widths[i] - header_widths[i]);
    if (padding > MAX_TABLE_PADDING) return {};
    return widths;
}

template <typename Cell>
void print_cells(const std::vector<std::string>& headers, std::vector<std::vector<Cell>>& rows,
                 const std::optional<std::string>& title) {
    if (title && !title->empty()) print_header(*title);
    if (rows.empty()) {
        write_out("No data to display.\n");
        return;
    }
    const std::vector<std::size_t> widths = column_widths(headers, rows);

    std::string out;
    append_row(out, headers, widths);
    const std::size_t header_width = code_point_count(out);
    out += '\n';
    out.append(header_width, '-');
    out += '\n';
    for (const auto& row : rows) {
        append_row(out, row, widths);
        out += '\n';
        // Every row is padded to the widest cell, so a table can be far larger than the reply it shows:
        // it goes out in pieces.
        if (out.size() >= TABLE_PIECE) {
            write_out(out);
            out.clear();
        }
    }
    write_out(out);
}

}  // namespace

void print_success(std::string_view message) { write_out(status_line(Colors::GREEN, "\u2713", message)); }

void print_error(std::string_view message) {
    flush_out();
    write_err(error_line(message));
}

std::string error_line(std::string_view message) { return status_line(Colors::RED, "\u2717", message); }

void print_warning(std::string_view message) { write_out(status_line(Colors::YELLOW, "\u26a0", message)); }

void print_info(std::string_view message) { write_out(status_line(Colors::BLUE, "\u2139", message)); }

void print_header(std::string_view title) {
    const std::string shown = escape_controls(title);
    std::string text("\n");
    text.append(Colors::BOLD).append(shown).append(Colors::RESET).append("\n");
    text.append(code_point_count(shown), '=').append("\n");
    write_out(text);
}

void print_table(const std::vector<std::string>& headers, std::vector<std::vector<Json>> rows,
                 const std::optional<std::string>& title) {
    print_cells(headers, rows, title);
}

void print_table(const std::vector<std::string>& headers, std::vector<std::vector<std::string>> rows,
                 const std::optional<std::string>& title) {
    print_cells(headers, rows, title);
}

std::string_view error_message(const std::exception& error) noexcept {
    if (const auto* own = dynamic_cast<const CLIError*>(&error)) return own->message();
    return error.what();
}

int fail(std::string_view message, int exit_code) {
    print_error(message);
    return exit_code;
}

int succeed(const std::optional<std::string>& message) {
    if (message && !message->empty()) print_success(*message);
    return EXIT_SUCCESS;
}

}  // namespace mivo_cli
