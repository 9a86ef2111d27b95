#include "mivo_cli/url.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Where the authority starts: after "scheme://" when the text has one, else at the start.
std::size_t authority_start(std::string_view url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos ||
        url.substr(0, separator).find_first_of("/?#@") != std::string_view::npos)
        return 0;
    return separator + 3;
}

// The authority (user information, host and port): up to the path, the query or the fragment.
std::string_view authority_of(std::string_view url, std::size_t start) {
    const std::string_view rest = url.substr(start);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// No URL holds these; a bidi control, which an IRI may not hold either, would make the address show as
// another.
bool is_refused_in_url(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(static_cast<UChar32>(c)) ||
           reorders_text(c);
}

}  // namespace

bool has_http_scheme(std::string_view url) {
    return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://");
}

bool is_absolute_http_url(std::string_view url) {
    if (!has_http_scheme(url)) return false;
    for (std::size_t pos = 0; pos < url.size();) {
        // A surrogate stands for a byte that is not UTF-8 or for a lone surrogate escape: no URL holds one.
        const char32_t c = next_code_point(url, pos);
        if (is_refused_in_url(c) || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    const std::string_view authority = authority_of(url, url.find("://") + 3);
    const std::size_t at = authority.rfind('@');
    const std::string_view host_and_port =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    // An IPv6 address is written in brackets and holds colons of its own.
    if (host_and_port.starts_with('[')) {
        const std::size_t close = host_and_port.find(']');
        return close != std::string_view::npos && close > 1;
    }
    return !host_and_port.substr(0, host_and_port.find(':')).empty();
}

std::string redact_url(std::string_view url) {
    const std::size_t start = authority_start(url);
    const std::string_view authority = authority_of(url, start);
    // The user information ends at the last "@": a password may hold an "@" of its own.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
    std::string shown(url.substr(0, start + colon + 1));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

}  // namespace mivo_cli
