#include "mivo_cli/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo_cli {
namespace {

TEST(RedactUrl, ReplacesOnlyThePasswordOfTheUserInformation) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"http://alice:s3cret@host:8000/base", "http://alice:***@host:8000/base"},
        {"HTTPS://alice:s3cret@host", "HTTPS://alice:***@host"},
        {"http://alice:p@ss:w@host/", "http://alice:***@host/"},  // the last "@" ends it
        {"http://alice:pa55%40word@host/", "http://alice:***@host/"},
        {"http://a:b@[::1]:8000/", "http://a:***@[::1]:8000/"},
        {"alice:s3cret@host:443", "alice:***@host:443"},  // no scheme: still not shown
        {"https://api.mivo.dev", "https://api.mivo.dev"},
        {"http://alice@host/", "http://alice@host/"},
        {"http://alice:@host/", "http://alice:@host/"},
        {"http://[::1]:8000/", "http://[::1]:8000/"},
        {"http://host/users/john:x@example.com", "http://host/users/john:x@example.com"},
        {"http://host?next=a:b@c", "http://host?next=a:b@c"},
        {"http://host#a:b@c", "http://host#a:b@c"},
        {"host:443", "host:443"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace mivo_cli
