// A hash of texts under a key drawn at random, for indexes of keys that come from outside: keys that all
// collide cannot be computed in advance, as they can for a hash with a fixed seed.
#pragma once

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mivo_cli {

// SipHash-1-3: a keyed function made for hash tables with keys from outside.
class KeyedHash {
  public:
    KeyedHash() {
        if (getrandom(key_, sizeof key_, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key_)) {
            // No entropy yet: still a key no one could know in advance.
            key_[0] ^=
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            key_[1] ^= std::bit_cast<std::uintptr_t>(this);
        }
    }

    std::size_t operator()(std::string_view text) const noexcept {
        std::uint64_t v[4] = {key_[0] ^ 0x736f6d6570736575, key_[1] ^ 0x646f72616e646f6d,
                              key_[0] ^ 0x6c7967656e657261, key_[1] ^ 0x7465646279746573};
        const char* p = text.data();
        std::size_t left = text.size();
        for (; left >= 8; left -= 8, p += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            absorb(v, word);
        }
        std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
        for (std::size_t i = 0; i < left; ++i)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        absorb(v, last);
        v[2] ^= 0xff;
        for (int i = 0; i < 3; ++i) round(v);
        return static_cast<std::size_t>(v[0] ^ v[1] ^ v[2] ^ v[3]);
    }

  private:
    static void round(std::uint64_t (&v)[4]) noexcept {
        v[0] += v[1];
        v[1] = std::rotl(v[1], 13) ^ v[0];
        v[0] = std::rotl(v[0], 32);
        v[2] += v[3];
        v[3] = std::rotl(v[3], 16) ^ v[2];
        v[0] += v[3];
        v[3] = std::rotl(v[3], 21) ^ v[0];
        v[2] += v[1];
        v[1] = std::rotl(v[1], 17) ^ v[2];
        v[2] = std::rotl(v[2], 32);
    }

    static void absorb(std::uint64_t (&v)[4], std::uint64_t word) noexcept {
        v[3] ^= word;
        round(v);
        v[0] ^= word;
    }

    std::uint64_t key_[2] = {};
};

}  // namespace mivo_cli
