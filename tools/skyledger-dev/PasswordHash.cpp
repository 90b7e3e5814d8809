/*
 * Turns a password into a salted PBKDF2 record and checks a password against such a record. Both
 * directions go through Derive, so equal password, salt and iteration count give the same 32-byte
 * key. Failures inside OpenSSL are thrown as std::runtime_error, while a wrong password or
 * unusable record is just false.
 */
#include "tools/skyledger-dev/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kestrova::skyledger {
namespace {

std::string Derive(std::string_view password, const std::string& salt, int iterations) {
    std::string key(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                          iterations, EVP_sha256(), int(key.size()),
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return key;
}

}  // namespace

// A count below 1 is raised to 1, and the count actually used is stored with the hash.
CPasswordHash HashPassword(std::string_view password, int iterations) {
    CPasswordHash result;
    result.iterations = iterations < 1 ? 1 : iterations;
    result.salt.assign(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(result.salt.data()), int(result.salt.size())) !=
        1) {
        throw std::runtime_error("no random bytes for a salt");
    }
    result.hash = Derive(password, result.salt, result.iterations);
    return result;
}

bool VerifyPassword(std::string_view password, const CPasswordHash& stored) {
    // The length check also guarantees that the comparison below has 32 stored bytes to read.
    if (stored.iterations < 1 || stored.hash.size() != 32 || stored.salt.empty()) return false;
    std::string key = Derive(password, stored.salt, stored.iterations);
    return CRYPTO_memcmp(key.data(), stored.hash.data(), key.size()) == 0;
}

}  // namespace kestrova::skyledger
