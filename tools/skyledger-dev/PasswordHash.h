#pragma once

// Salted, slow password hashes (PBKDF2-HMAC-SHA256) for the stand-in's accounts.

#include <string>
#include <string_view>

namespace kestrova::skyledger {

struct CPasswordHash {
    std::string salt;  // 16 random bytes
    std::string hash;  // 32 bytes
    int iterations = 0;
};

CPasswordHash HashPassword(std::string_view password, int iterations);
// Constant-time comparison of the derived key.
bool VerifyPassword(std::string_view password, const CPasswordHash& stored);

}  // namespace kestrova::skyledger
