/*
 * Encrypts short strings with AES-256-GCM under a random per-user key kept in a file, and decrypts
 * them again. ProtectSecret builds a blob of nonce, ciphertext and tag and stores it as base64
 * behind a prefix; UnprotectSecret undoes this, but returns text without the prefix unchanged.
 * Only protecting may create a missing key file. Both directions get their functions from
 * LoadCrypto() and report failure as nullopt.
 */
#include "platform/Secret.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/linux/Crypto.h"

namespace kestrova {
namespace {

constexpr size_t kKeyBytes = 32;
// 12 bytes is the default nonce length for GCM, which is why no call sets it on the context.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 65536 characters decode to at most 49152 bytes, which also keeps the int casts in
// UnprotectSecret in range.
constexpr size_t kMaxStoredChars = 64 * 1024;
// Binds a ciphertext to its use, so a blob made for something else never decrypts as ours.
constexpr std::string_view kAssociatedData = "Kestrova secret v1";

using Key = std::array<unsigned char, kKeyBytes>;

using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, with '=' for what is lacking at the end: the single byte
// 0x4D gives "TQ==".
std::string Base64Encode(const std::vector<unsigned char>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t chunk = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < data.size()) chunk |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) chunk |= data[i + 2];
        out += kBase64[(chunk >> 18) & 63];
        out += kBase64[(chunk >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(chunk >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kBase64[chunk & 63] : '=';
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict: whole groups of four, padding only at the end.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + static_cast<size_t>(j)];
            // Padding is taken only in the last two places of the last group, and once it starts
            // nothing else may follow. "TQ==" gives one byte; "T===" is refused.
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;
            v[j] = Base64Value(c);
            if (v[j] < 0) return std::nullopt;
        }
        uint32_t chunk = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<unsigned char>(chunk >> 16));
        // Each '=' stands for one byte less: none gives three bytes, one gives two, two give one.
        if (padding < 2) out.push_back(static_cast<unsigned char>(chunk >> 8));
        if (padding < 1) out.push_back(static_cast<unsigned char>(chunk));
    }
    return out;
}

// The key file must be a plain file of ours that nobody else can read; anything else is refused
// rather than used, since a planted key would let its author read what we protect.
std::optional<Key> ReadKeyFile(const std::string& path, int* error) {
    // O_NONBLOCK keeps a FIFO at this path from blocking the open.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    struct stat st {};
    Key key{};
    // The checks are made on the opened file, not the path, and the key is read only once they
    // have all passed.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 0777) == 0600 && st.st_size == static_cast<off_t>(kKeyBytes) &&
              read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    // EPERM for every failed check keeps an unfit key file distinct from a missing one: LoadKey
    // creates a key only on ENOENT.
    if (!ok) {
        *error = EPERM;
        return std::nullopt;
    }
    return key;
}

// Writes a fresh key beside the final name and links it in, so a second process creating the
// key at the same moment either wins or reads the winner's whole key, never half of one.
int CreateKeyFile(const CryptoLibrary& c, const std::string& path) {
    std::string folder = path.substr(0, path.find_last_of('/'));
    int result = MakeFolders(folder, 0700);
    if (result != 0) return result;
    Key key{};
    if (c.rand_bytes(key.data(), static_cast<int>(key.size())) != 1) return EIO;
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%u.tmp", static_cast<unsigned>(getpid()));
    std::string temp = path + suffix;
    // A leftover from an earlier process with the same id would make the O_EXCL open fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // The umask may have removed bits from 0600, and ReadKeyFile accepts exactly that mode. The
    // sync comes before the link, so the final name never leads to a key that is not on disk yet.
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              fsync(fd) == 0;
    // Evaluated before close, which may change errno.
    result = ok ? 0 : (errno ? errno : EIO);
    close(fd);
    c.cleanse(key.data(), key.size());
    // link refuses an existing name where rename would overwrite it and lose a key already in use.
    // EEXIST means another process was first, which is success here.
    if (result == 0 && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) result = errno;
    unlink(temp.c_str());
    return result;
}

std::optional<Key> LoadKey(const CryptoLibrary& c, bool create) {
    const std::string path = SecretKeyPath();
    if (path.empty()) return std::nullopt;
    int error = 0;
    std::optional<Key> key = ReadKeyFile(path, &error);
    if (!key && error == ENOENT && create) {
        error = CreateKeyFile(c, path);
        // Read back from the file instead of using the key just generated, since another process's
        // key may have won.
        if (error == 0) key = ReadKeyFile(path, &error);
    }
    if (!key) DebugLog("Secret key unusable err=%d.\n", error);
    return key;
}

}  // namespace

std::string SecretKeyPath() {
    std::string home = DataHome();
    return home.empty() ? std::string() : home + "/Dunmarrow/secret.key";
}

// Optional: the functions below load the library themselves if this never ran. A failed fetch
// gives null, which EVP_CIPHER_free accepts.
void PrepareSecrets() {
    // Opens the library on the caller's (warm-up) thread; fetched once, the cipher stays in the
    // library's cache for every later use.
    if (const CryptoLibrary* c = LoadCrypto())
        c->cipher_free(c->cipher_fetch(nullptr, "AES-256-GCM", nullptr));
}

bool IsProtectedSecret(std::string_view stored) {
    // substr stops at the end of the text, so one shorter than the prefix simply compares unequal.
    return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::optional<std::string> ProtectSecret(std::string_view plain) {
    const CryptoLibrary* c = LoadCrypto();
    if (!c) return std::nullopt;
    std::optional<Key> key = LoadKey(*c, true);
    if (!key) return std::nullopt;
    // Nonce at 0, ciphertext at 12, tag after it. GCM does not pad: 5 bytes of text give 12 + 5 +
    // 16 = 33 bytes, or 44 base64 characters.
    std::vector<unsigned char> blob(kNonceBytes + plain.size() + kTagBytes);
    // GCM must never see the same nonce twice under one key, so each call draws a new one; equal
    // texts therefore give different results.
    if (c->rand_bytes(blob.data(), static_cast<int>(kNonceBytes)) != 1) return std::nullopt;

    CipherPtr ctx(c->cipher_ctx_new(), c->cipher_ctx_free);
    int len = 0;
    // The order is fixed: key and nonce, associated data (null output), text, final, and only then
    // the tag. The first failure stops the chain.
    bool ok =
        ctx &&
        c->encrypt_init(ctx.get(), c->aes_256_gcm(), nullptr, key->data(), blob.data()) == 1 &&
        c->encrypt_update(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        c->encrypt_update(ctx.get(), blob.data() + kNonceBytes, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        c->encrypt_final(ctx.get(), blob.data() + kNonceBytes + len, &len) == 1 &&
        c->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                           blob.data() + kNonceBytes + plain.size()) == 1;
    // The compiler may drop a memset on memory that is not read again, hence OPENSSL_cleanse. It
    // runs before ok is tested, so both outcomes get it.
    c->cleanse(key->data(), key->size());
    if (!ok) {
        DebugLog("Secret protection failed.\n");
        return std::nullopt;
    }
    return std::string(kProtectedPrefix) + Base64Encode(blob);
}

std::optional<std::string> UnprotectSecret(std::string_view stored) {
    if (!IsProtectedSecret(stored)) return std::string(stored);
    std::string_view body = stored.substr(kProtectedPrefix.size());
    std::optional<std::vector<unsigned char>> blob;
    // Overlong text leaves blob unset and is reported as malformed below.
    if (body.size() <= kMaxStoredChars) blob = Base64Decode(body);
    // An empty text still takes 12 + 16 = 28 bytes; with fewer, the subtraction for textBytes
    // would wrap around.
    if (!blob || blob->size() < kNonceBytes + kTagBytes) {
        DebugLog("Protected value not readable: malformed.\n");
        return std::nullopt;
    }
    const CryptoLibrary* c = LoadCrypto();
    // Never creates a key here: a new one could not open an existing value.
    std::optional<Key> key = c ? LoadKey(*c, false) : std::nullopt;
    if (!key) {
        DebugLog("Protected value not readable: no key.\n");
        return std::nullopt;
    }
    const size_t textBytes = blob->size() - kNonceBytes - kTagBytes;
    std::string plain(textBytes, '\0');
    CipherPtr ctx(c->cipher_ctx_new(), c->cipher_ctx_free);
    int len = 0;
    int finalLen = 0;
    // Associated data must equal that used when encrypting. The tag has to be set before
    // decrypt_final, the call that checks it.
    bool ok =
        ctx &&
        c->decrypt_init(ctx.get(), c->aes_256_gcm(), nullptr, key->data(), blob->data()) == 1 &&
        c->decrypt_update(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        c->decrypt_update(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          blob->data() + kNonceBytes, static_cast<int>(textBytes)) == 1 &&
        c->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                           blob->data() + kNonceBytes + textBytes) == 1 &&
        c->decrypt_final(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                         &finalLen) == 1;
    c->cleanse(key->data(), key->size());
    // The decrypted bytes are already in plain although the tag did not match, so they are wiped
    // and not returned.
    if (!ok) {
        c->cleanse(plain.data(), plain.size());
        DebugLog("Protected value not readable: wrong key or altered.\n");
        return std::nullopt;
    }
    return plain;
}

}  // namespace kestrova
