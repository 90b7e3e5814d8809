#pragma once

// libcrypto is opened when a secret or an update signature first needs it, not at start; only
// its headers are used at build time. For the platform code, not the rest of the program.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace kestrova {

struct CryptoLibrary {
    decltype(&RAND_bytes) rand_bytes = nullptr;
    decltype(&OPENSSL_cleanse) cleanse = nullptr;
    decltype(&EVP_CIPHER_fetch) cipher_fetch = nullptr;
    decltype(&EVP_CIPHER_free) cipher_free = nullptr;
    decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
    decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
    decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
    decltype(&EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
    decltype(&EVP_EncryptInit_ex) encrypt_init = nullptr;
    decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
    decltype(&EVP_EncryptFinal_ex) encrypt_final = nullptr;
    decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
    decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
    decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
    decltype(&BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&BIO_free) bio_free = nullptr;
    decltype(&PEM_read_bio_PUBKEY) pem_read_bio_pubkey = nullptr;
    decltype(&EVP_PKEY_get_id) pkey_get_id = nullptr;
    decltype(&EVP_PKEY_free) pkey_free = nullptr;
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&EVP_DigestVerify) digest_verify = nullptr;
};

// Opened once for the process, from any thread; nullptr when the library or one of its
// functions is missing (said once in the trace).
const CryptoLibrary* LoadCrypto();

}  // namespace kestrova
