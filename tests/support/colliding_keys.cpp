#include "support/colliding_keys.hpp"

#include <cstdint>
#include <cstring>

namespace mivo_test {
namespace {

// libstdc++ hashes a text with MurmurHash64A under a fixed seed. Each 8-byte block is mixed, then taken in
// as state = (state ^ mixed) * M. Two blocks whose mixed values differ only in the top bit give states that
// differ only in the top bit, whatever the state before, since M is odd; a second such pair puts that bit
// back. So a 16-byte unit of two blocks can be swapped for its twin without changing the state.
constexpr std::uint64_t M = 0xc6a4a7935bd1e995;
constexpr std::uint64_t TOP_BIT = std::uint64_t{1} << 63;

std::uint64_t mix(std::uint64_t block) {
    block *= M;
    block ^= block >> 47;
    return block * M;
}

std::uint64_t unmix(std::uint64_t mixed) {
    std::uint64_t inverse = M;  // Newton's iteration for M's inverse modulo 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - M * inverse;
    mixed *= inverse;
    mixed ^= mixed >> 47;
    return mixed * inverse;
}

// ASCII without NUL, so that a key is a text that JSON can carry as it is or escaped.
bool is_ascii(std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned>(block >> (8 * i)) & 0xFF;
        if (byte == 0 || byte >= 0x80) return false;
    }
    return true;
}

std::string as_text(std::uint64_t block) {
    std::string text(8, '\0');
    std::memcpy(text.data(), &block, 8);  // the hash reads blocks in the machine's order
    return text;
}

}  // namespace

std::vector<std::string> colliding_keys(int units) {
    std::uint64_t candidate = 0x9E3779B97F4A7C15;
    std::uint64_t twin = 0;
    for (;;) {
        candidate = candidate * 6364136223846793005 + 1442695040888963407;
        const std::uint64_t block = candidate & 0x7F7F7F7F7F7F7F7F;
        twin = unmix(mix(block) ^ TOP_BIT);
        if (is_ascii(block) && is_ascii(twin)) {
            candidate = block;
            break;
        }
    }
    const std::string unit[2] = {as_text(candidate) + as_text(candidate), as_text(twin) + as_text(twin)};
    std::vector<std::string> keys;
    for (std::uint64_t choice = 0; choice < (std::uint64_t{1} << units); ++choice) {
        std::string key;
        // The last unit varies first, so that keys side by side share long beginnings and each comparison
        // of two of them is long too.
        for (int i = units - 1; i >= 0; --i) key += unit[(choice >> i) & 1];
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace mivo_test
