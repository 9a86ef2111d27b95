// Checks on URLs before they are used, and the form in which a URL is shown.
#pragma once

#include <string>
#include <string_view>

namespace mivo_cli {

// True when `url` starts with "http://" or "https://", in any letter case. Nothing else is guessed.
bool has_http_scheme(std::string_view url);

// True for an absolute http or https URL with a non-empty host and no control character or blank
// anywhere: the only kind of text handed to the web browser.
bool is_absolute_http_url(std::string_view url);

// `url` with the password of its user information, if any, replaced by "***"; the rest unchanged.
std::string redact_url(std::string_view url);

}  // namespace mivo_cli
