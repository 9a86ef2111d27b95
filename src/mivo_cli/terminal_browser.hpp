// Handing a URL to the web browser: a detached process, started without a shell and not waited for.
#pragma once

#include <string>

namespace mivo_cli::terminal {

// Opens `url` in the web browser without waiting for it: the program named by the BROWSER environment
// variable (split into words at white space, no shell), else the desktop's URL opener, with the URL as
// one more argument. The browser runs in a session of its own with its standard streams on /dev/null.
// Throws std::invalid_argument, starting nothing, when `url` is not an absolute http or https URL (see
// is_absolute_http_url), and std::system_error when the program cannot be started (not found, ...).
void launch_browser(const std::string& url);

}  // namespace mivo_cli::terminal
