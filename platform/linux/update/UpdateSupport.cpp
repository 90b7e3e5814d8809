/*
 * Supports updating on Linux: checks Ed25519 signatures, tells whether a process still runs, names
 * and recognises the folders updates are run from, and finds the folder where running copies keep
 * their sockets. The crypto functions come through the table from LoadCrypto; when it is null,
 * verification ends as NoPublisherKey. The functions keep no state here, but the folder name built
 * by UpdateFolderName and the pattern in IsDownloadedUpdate must stay in step.
 */
#include "platform/UpdateSupport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "kestrova/UpdatePublisherKey.h"
#include "platform/Files.h"
#include "platform/linux/Crypto.h"

namespace kestrova {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Without the crypto library no key is usable, so every update is refused.
KeyPtr ReadEd25519Key(const CryptoLibrary* c, std::string_view pem) {
    // The size limit also keeps the cast to int below from overflowing.
    if (!c || pem.empty() || pem.size() > 64 * 1024) return {nullptr, nullptr};
    // The BIO reads the caller's memory in place, so pem must stay alive until the key has been
    // parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        c->bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())), c->bio_free);
    if (!bio) return {nullptr, nullptr};
    KeyPtr key(c->pem_read_bio_pubkey(bio.get(), nullptr, nullptr, nullptr), c->pkey_free);
    // A well-formed key of another kind, such as RSA, is refused just like an unreadable one.
    if (!key || c->pkey_get_id(key.get()) != EVP_PKEY_ED25519) return {nullptr, nullptr};
    return key;
}

// Checks the shape that %d prints: an optional minus and 1 to 10 digits. Ten are enough for
// -2147483648; the value itself is not held to the range of int.
bool IsSignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string PublisherPublicKey() {
    // A variable that is set but names an unreadable file gives an empty key, not the built-in
    // one, and VerifySignature then answers NoPublisherKey. Unset or empty, it leaves the built-in
    // key in use.
    if (const char* file = getenv(kPublisherKeyVariable); file && *file) {
        std::string pem;
        ReadOptions options;
        options.maxBytes = 64 * 1024;
        options.followLinks = true;
        return ReadWholeFile(file, pem, options) == 0 ? pem : std::string();
    }
    return kBuiltInPublisherKey;
}

// The checks run from key to signature to content, so without a usable key the answer is
// NoPublisherKey even when the signature is missing too.
SignatureCheck VerifySignature(std::string_view content, std::string_view signature,
                               std::string_view publicKeyPem) {
    const CryptoLibrary* c = LoadCrypto();
    KeyPtr key = ReadEd25519Key(c, publicKeyPem);
    if (!key) return SignatureCheck::NoPublisherKey;
    if (signature.empty()) return SignatureCheck::Missing;
    if (signature.size() != kEd25519SignatureBytes) return SignatureCheck::Invalid;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(c->md_ctx_new(), c->md_ctx_free);
    // Ed25519 does its own hashing, so the digest argument must be null and the content has to be
    // given whole in a single call.
    if (!ctx || c->digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SignatureCheck::Invalid;
    int ok = c->digest_verify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // A mismatch gives 0 and other failures can be negative, so only exactly 1 may count as valid.
    return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

SignatureCheck VerifyFileSignature(const std::string& path, std::string_view signature,
                                   std::string_view publicKeyPem) {
    // The key and the signature first: a missing signature needs no read of a large file.
    if (!ReadEd25519Key(LoadCrypto(), publicKeyPem)) return SignatureCheck::NoPublisherKey;
    if (signature.empty()) return SignatureCheck::Missing;
    std::string content;
    ReadOptions options;
    options.maxBytes = kMaxUpdateFileBytes;
    if (ReadWholeFile(path, content, options) != 0) return SignatureCheck::Unreadable;
    return VerifySignature(content, signature, publicKeyPem);
}

bool ProcessRunning(uint32_t processId) {
    // Zero and values that turn negative as pid_t would make kill address process groups instead
    // of one process.
    if (processId == 0 || processId > 0x7fffffffu) return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", processId);
    std::string stat;
    ReadOptions options;
    options.maxBytes = 4096;
    if (int error = ReadWholeFile(path, stat, options); error != 0) {
        // No entry in /proc means no process. For other read errors signal 0 asks the kernel
        // without sending anything; EPERM still proves that the process exists.
        if (error == ENOENT) return false;
        return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
    }
    // The program name stands in parentheses and may itself hold ")" or spaces, so the last one
    // counts: in "42 (a) b) S 1" the state is S, two characters after it.
    size_t close = stat.rfind(')');
    // Text that cannot be parsed counts as running.
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    char state = stat[close + 2];
    // A zombie (Z) or dead (X) process has ended, though its number is still listed.
    return state != 'Z' && state != 'X';
}

// Returns 0 or an errno value. A link as the last part of the path is refused, and the mode is set
// through the descriptor, so it lands on the very file that was opened.
int MakePrivateExecutable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is taken before close, which could change it.
    int result = fchmod(fd, 0700) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// The words print as signed numbers: 65536 and 3 give KestrovaUpdate_ver.65536.3, while 0xFFFFFFFF
// prints as -1, which is why IsSignedDecimal allows a minus.
std::string UpdateFolderName(uint32_t mostSignificant, uint32_t leastSignificant) {
    char name[64];
    std::snprintf(name, sizeof name, "KestrovaUpdate_ver.%d.%d", static_cast<int>(mostSignificant),
                  static_cast<int>(leastSignificant));
    return name;
}

// Compares text only and never touches the disk. With the runtime folder /run/user/1000, the path
// /run/user/1000/KestrovaUpdate_ver.65536.3/setup leaves "65536.3" as words and "setup" as name,
// and passes.
bool IsDownloadedUpdate(const std::string& programPath, const std::string& runtimeFolder) {
    if (runtimeFolder.empty() || runtimeFolder.front() != '/') return false;
    std::string prefix = runtimeFolder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix += "/KestrovaUpdate_ver.";
    if (programPath.compare(0, prefix.size(), prefix) != 0) return false;
    std::string_view rest = std::string_view(programPath).substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view words = rest.substr(0, slash);
    std::string_view name = rest.substr(slash + 1);
    // Splits at the first dot, so "1.2.3" fails: its second part, "2.3", is not a number.
    size_t dot = words.find('.');
    if (dot == std::string_view::npos || !IsSignedDecimal(words.substr(0, dot)) ||
        !IsSignedDecimal(words.substr(dot + 1)))
        return false;
    // The program must lie directly in the update folder, not deeper.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string InstanceChannelFolder(bool create) {
    std::string runtime = PrivateRuntimeDir();
    if (runtime.empty()) return {};
    std::string folder = runtime + "/KestrovaInstances";
    // An existing entry is accepted for now; the checks below decide whether it can be used.
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // When only looking, a folder that is not there still yields its path; callers then simply
    // find no sockets in it.
    if (lstat(folder.c_str(), &st) != 0) return create ? std::string() : folder;
    // A link or someone else's folder would let another user take our copies' messages.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return {};
    return folder;
}

// Tries a connection to each socket and closes it without sending a command, so running copies are
// counted but not told to close. Files left by dead copies refuse the connection.
size_t CountListeningInstances(const std::string& folder) {
    if (folder.empty()) return 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    size_t count = 0;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() < 6 || name.substr(name.size() - 5) != ".sock") continue;
        std::string path = folder + "/" + std::string(name);
        sockaddr_un address{};
        // The path and its closing zero must fit sun_path; longer ones are skipped and not
        // counted.
        if (path.size() >= sizeof address.sun_path) continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // The kernel completes the connection once the socket listens, before the other side
        // accepts it, so a busy copy counts too.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++count;
        close(fd);
    }
    closedir(dir);
    return count;
}

}  // namespace kestrova
