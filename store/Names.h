#pragma once

#include <string_view>

namespace kestrova {

// Section, key and value names compare without regard to ASCII case, as the profile and registry
// names the data file and the per-user store stand in for do.
inline char FoldCase(char c) {
    // One unsigned compare: bytes below 'A' wrap round to large values.
    return static_cast<unsigned char>(c - 'A') < 26u ? static_cast<char>(c | 0x20) : c;
}

inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names are mostly read as they were written, and the exact compare is much cheaper.
    if (a == b) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

}  // namespace kestrova
