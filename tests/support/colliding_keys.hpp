// Keys that all share one std::hash value, as anyone can compute them once and serve them to everyone.
#pragma once

#include <string>
#include <vector>

namespace mivo_test {

// 2^units keys of 16 * units bytes (ASCII, control characters among them) that std::hash<std::string>
// takes to one value.
std::vector<std::string> colliding_keys(int units);

}  // namespace mivo_test
