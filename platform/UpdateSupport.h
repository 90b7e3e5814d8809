#pragma once

// What the self-update needs from the system: the publisher's signature on a download, starting
// and watching processes, and the folders the update and the instance channel use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// ---- Signature of a downloaded update (Ed25519, detached, the 64 raw signature bytes) ----

enum class SignatureCheck {
    Valid,
    Missing,         // no signature was offered
    Invalid,         // a signature, but not the publisher's over this file
    NoPublisherKey,  // no usable Ed25519 public key to check against
    Unreadable,      // the file cannot be read (or is larger than kMaxUpdateFileBytes)
};

inline constexpr size_t kEd25519SignatureBytes = 64;
inline constexpr size_t kMaxUpdateFileBytes = 512u << 20;
// A signature download longer than this is not a signature.
inline constexpr size_t kMaxSignatureDownloadBytes = 1024;

// Environment variable naming a PEM public-key file that replaces the key built in with the
// CMake option of the same name. For tests and development builds signed with a key of their own;
// whoever can set our environment can run code as us anyway, so it opens no new door.
inline constexpr const char* kPublisherKeyVariable = "KESTROVA_UPDATE_PUBLIC_KEY_FILE";

// The publisher's public key as PEM text: the file the variable names, else the built-in key;
// empty when neither is there (then every update is refused).
std::string PublisherPublicKey();

SignatureCheck VerifySignature(std::string_view content, std::string_view signature,
                               std::string_view publicKeyPem);
// Reads the file whole (no link followed) and checks it.
SignatureCheck VerifyFileSignature(const std::string& path, std::string_view signature,
                                   std::string_view publicKeyPem);

// ---- Processes (starting one: StartDetachedProgram in platform/Processes.h) ----

// False when no process has this id any more, or it has ended and only waits to be reaped.
bool ProcessRunning(uint32_t processId);

// Owner may read, write and run the file; nobody else anything. 0 or errno.
int MakePrivateExecutable(const std::string& path);

// ---- Folders ----

// "KestrovaUpdate_ver.%d.%d": the offered words as signed decimals.
std::string UpdateFolderName(uint32_t mostSignificant, uint32_t leastSignificant);

// True when `programPath` is a file directly inside a "KestrovaUpdate_ver.*" folder of
// `runtimeFolder`, i.e. a download of ours that may be deleted once installed.
bool IsDownloadedUpdate(const std::string& programPath, const std::string& runtimeFolder);

// <runtime folder>/KestrovaInstances, where each running copy's listener has its socket;
// created 0700 when `create`. Empty when there is no private runtime folder.
std::string InstanceChannelFolder(bool create);

// How many sockets in `folder` accept a connection now; a socket left behind by a copy that
// died is not counted. Needs no event loop.
size_t CountListeningInstances(const std::string& folder);

}  // namespace kestrova
