#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrova {

// Section, key and value names compare without regard to ASCII case, as the profile and registry
// names the data file and the per-user store stand in for do. They are compared and hashed eight
// bytes at a time: byte by byte, that was a large share of reading a file.
namespace names {

// Each of 'A'..'Z' gains the 0x20 bit; every other byte stays as it is.
inline uint64_t FoldWord(uint64_t word) {
    constexpr uint64_t kEach = 0x0101010101010101u;
    // The low seven bits of a byte plus these never carry into the next byte.
    const uint64_t low = word & (0x7F * kEach);
    const uint64_t fromA = low + (0x80 - 'A') * kEach;
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kEach;
    const uint64_t upper = fromA & ~pastZ & ~word & (0x80 * kEach);
    return word | (upper >> 2);
}

inline uint64_t Load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// All of 1 to 7 bytes in one word, some of them twice: the same for two names of one length.
inline uint64_t LoadShort(const char* p, size_t n) {
    if (n >= 4) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | (uint64_t{high} << 32);
    }
    return static_cast<unsigned char>(p[0]) |
           (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
           (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

inline bool SameWord(uint64_t a, uint64_t b) {
    // Names are mostly read as they were written: fold only where they differ.
    return a == b || FoldWord(a) == FoldWord(b);
}

}  // namespace names

// Word by word; the last word overlaps the one before when the size is not a multiple of eight.
inline bool SameName(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n < 8) return n == 0 || names::SameWord(names::LoadShort(p, n), names::LoadShort(q, n));
    for (size_t at = 0; at + 8 < n; at += 8) {
        if (!names::SameWord(names::Load8(p + at), names::Load8(q + at))) return false;
    }
    return names::SameWord(names::Load8(p + n - 8), names::Load8(q + n - 8));
}

}  // namespace kestrova
