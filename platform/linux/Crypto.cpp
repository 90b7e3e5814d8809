/*
 * Fills one table of libcrypto function pointers by name at run time, so the program can start
 * without the library. The first call to LoadCrypto() does the loading and its outcome stands for
 * the process: later calls return the same table or the same nullptr, with no retry.
 */
#include "platform/linux/Crypto.h"

#include <string>

#include "platform/DebugLog.h"
#include "platform/SharedLibrary.h"

namespace kestrova {

const CryptoLibrary* LoadCrypto() {
    static CryptoLibrary api;
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for the finished result.
    static const bool loaded = [] {
        CryptoLibrary& c = api;
        std::string error;
        // EVP_CIPHER_fetch and EVP_PKEY_get_id exist under these names from OpenSSL 3 on, so the
        // soname must match. The compiler cannot check a name string against the member beside it:
        // keep each pair in step.
        if (LoadSharedLibrary("libcrypto.so.3",
                              {Resolve("RAND_bytes", c.rand_bytes),
                               Resolve("OPENSSL_cleanse", c.cleanse),
                               Resolve("EVP_CIPHER_fetch", c.cipher_fetch),
                               Resolve("EVP_CIPHER_free", c.cipher_free),
                               Resolve("EVP_aes_256_gcm", c.aes_256_gcm),
                               Resolve("EVP_CIPHER_CTX_new", c.cipher_ctx_new),
                               Resolve("EVP_CIPHER_CTX_free", c.cipher_ctx_free),
                               Resolve("EVP_CIPHER_CTX_ctrl", c.cipher_ctx_ctrl),
                               Resolve("EVP_EncryptInit_ex", c.encrypt_init),
                               Resolve("EVP_EncryptUpdate", c.encrypt_update),
                               Resolve("EVP_EncryptFinal_ex", c.encrypt_final),
                               Resolve("EVP_DecryptInit_ex", c.decrypt_init),
                               Resolve("EVP_DecryptUpdate", c.decrypt_update),
                               Resolve("EVP_DecryptFinal_ex", c.decrypt_final),
                               Resolve("BIO_new_mem_buf", c.bio_new_mem_buf),
                               Resolve("BIO_free", c.bio_free),
                               Resolve("PEM_read_bio_PUBKEY", c.pem_read_bio_pubkey),
                               Resolve("EVP_PKEY_get_id", c.pkey_get_id),
                               Resolve("EVP_PKEY_free", c.pkey_free),
                               Resolve("EVP_MD_CTX_new", c.md_ctx_new),
                               Resolve("EVP_MD_CTX_free", c.md_ctx_free),
                               Resolve("EVP_DigestVerifyInit", c.digest_verify_init),
                               Resolve("EVP_DigestVerify", c.digest_verify)},
                              &error))
            return true;
        DebugLog("No secret protection and no update signature checks: %s\n", error.c_str());
        return false;
    }();
    // A failed load may leave some members null, so the table is withheld as a whole and callers
    // test only this pointer.
    return loaded ? &api : nullptr;
}

}  // namespace kestrova
