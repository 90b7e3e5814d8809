/*
 * Generates fresh keys through OpenSSL so that the signature tests need no stored ones. A CTestKey
 * signs content and gives out its public half as PEM text, and an RSA key stands in for a key of
 * the wrong kind. Check IsValid before using a key, because signing and exporting take it as
 * given.
 */
#pragma once

// Ed25519 keys made by the test itself, and detached signatures with them.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>

namespace kestrova::test {

class CTestKey {
public:
    // Generation returns null on failure, which IsValid reports; the smart pointer then has
    // nothing to free.
    CTestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    bool IsValid() const { return key_ != nullptr; }

    std::string PublicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char* data = nullptr;
        // The data pointer leads into the BIO's own buffer and has no terminator, so the text is
        // copied by length before the BIO is freed.
        long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(size));
    }

    std::string Sign(std::string_view content) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        // An Ed25519 signature is 64 bytes. The size goes in as the room available and comes back
        // as the bytes written.
        std::string signature(64, '\0');
        size_t size = signature.size();
        // No digest is named because Ed25519 does its own hashing, and it signs the whole content
        // in one call.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(content.data()), content.size());
        signature.resize(size);
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// An RSA key: a valid PEM public key of the wrong kind.
inline std::string RsaPublicPem() {
    // The bit count is a variadic argument that is read as size_t, so a plain int would have the
    // wrong type.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace kestrova::test
