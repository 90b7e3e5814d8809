/*
 * Makes random form tokens and checks request names against a fixed list. The constructor
 * lower-cases the configured names and adds the port where it is absent; HostAllowed then looks up
 * the whole lower-cased text, and OriginAllowed strips the scheme and passes the rest to
 * HostAllowed. The list does not change after construction.
 */
#include "tools/skyledger-dev/Guard.h"

#include <openssl/rand.h>

#include <algorithm>

namespace kestrova::skyledger {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

}  // namespace

// Sixteen random bytes give 32 hex digits; a failed RAND_bytes gives an empty token, which
// TokenMatches refuses as `expected`.
std::string NewFormToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool TokenMatches(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    // OR-ing each XOR into one byte keeps the loop from stopping at the first mismatch.
    for (size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

CRequestGuard::CRequestGuard(int port, const std::vector<std::string>& extraHosts) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    for (const std::string& extra : extraHosts) {
        if (extra.empty()) continue;
        // A bare IPv6 address as given to --bind (two colons at least; host:port has one).
        bool bareIpv6 = extra.front() != '[' && std::count(extra.begin(), extra.end(), ':') > 1;
        names.push_back(bareIpv6 ? "[" + extra + "]" : extra);
    }
    for (const std::string& name : names) {
        std::string lower = Lower(name);
        // A name that already has its port (from an address) is taken as it is.
        bool hasPort = lower.front() == '[' ? lower.find("]:") != std::string::npos
                                            : lower.find(':') != std::string::npos;
        hosts_.push_back(lower);
        // At port 8080, "[::1]" has no "]:" and is also stored as "[::1]:8080"; "box:90" is stored
        // only as given.
        if (!hasPort) hosts_.push_back(lower + suffix);
    }
}

bool CRequestGuard::HostAllowed(std::string_view host) const {
    if (host.empty()) return false;
    return std::find(hosts_.begin(), hosts_.end(), Lower(host)) != hosts_.end();
}

bool CRequestGuard::OriginAllowed(std::string_view origin) const {
    for (std::string_view scheme : {"http://", "https://"}) {
        // A match proves the prefix is present, so the next substr cannot throw.
        if (Lower(origin.substr(0, scheme.size())) == scheme) {
            std::string_view rest = origin.substr(scheme.size());
            if (rest.find('/') != std::string_view::npos) return false;
            return HostAllowed(rest);
        }
    }
    return false;
}

}  // namespace kestrova::skyledger
