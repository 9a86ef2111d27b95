// Header-only: what a signed-in request carries, named so that the two texts cannot change places.
#pragma once

#include <string>

namespace mivo_cli::api {

struct Credentials {
    std::string client_key;
    std::string token;
};

}  // namespace mivo_cli::api
