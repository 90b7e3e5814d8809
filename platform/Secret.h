#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Marks a protected value; anything without it is taken as plain text written by an older copy.
inline constexpr std::string_view kProtectedPrefix = "enc1:";

// Encrypts a secret for the current user (AES-256-GCM under a per-user key file in
// DataHome()/Dunmarrow/, created on first use). Returns "enc1:" + base64(nonce | ciphertext |
// tag), or nothing when no key can be had; the plain text is never the fallback.
std::optional<std::string> ProtectSecret(std::string_view plain);

// The plain text of a stored value: a protected value is decrypted, a plain one is returned as
// it is. Nothing (traced, never the secret) when the key is missing or wrong or the value was
// tampered with.
std::optional<std::string> UnprotectSecret(std::string_view stored);

bool IsProtectedSecret(std::string_view stored);
// Readies the cipher: its first use loads the crypto library's providers, some milliseconds a
// thread that is not waiting for it can spend instead. From any thread, any number of times.
void PrepareSecrets();

// Where the key lives: DataHome() + "/Dunmarrow/secret.key".
std::string SecretKeyPath();

}  // namespace kestrova
