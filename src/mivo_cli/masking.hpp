// Masking of client keys and tokens, and the two display formatters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mivo_cli/datetime.hpp"

namespace mivo_cli {

// The preserved prefix and front/rear counts are measured in code points; a key of at most
// min_mask_length code points is returned unmasked.
std::string mask_string(std::string_view api_key, int visible_rear = 4, int visible_front = 0,
                        const std::optional<std::string>& preserve_prefix = std::nullopt,
                        int min_mask_length = 12);
// Keeps the client key prefix, then "..." and the last visible_rear code points.
std::string mask_client_key(std::string_view api_key, int visible_rear = 4);
// Has no preserved prefix; tokens of at most 10 code points stay whole.
std::string mask_token(std::string_view token, int visible_front = 4, int visible_rear = 4);

std::string format_datetime(const DateTime& dt);
std::string format_connector_status(bool has_integration);

}  // namespace mivo_cli
