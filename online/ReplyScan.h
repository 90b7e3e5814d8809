#pragma once

// Scanners for the service's replies. Each takes the reply as text of at most 511 characters
// (ReplyText) and never reads past it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Only the first 511 bytes of a reply body are used, and as text: a NUL ends it.
inline constexpr size_t kReplyTextMax = 511;
std::string_view ReplyText(std::string_view body);

// What a successful ManagerLogin returns: where the remote command channel is.
struct IrcConnectInfo {
    std::string nick;  // 1 to 20 characters
    int port = 0;
    std::string server;  // 1 to 255 characters

    bool operator==(const IrcConnectInfo&) const = default;
};

// Matches {"d":{"__type":"Skyledger.IRCConnectInformation","nick":"..","port":..,"server":".."
// from the first character; anything after the server's closing quote is ignored.
std::optional<IrcConnectInfo> ScanLoginReply(std::string_view text);

// The version check's answer: two hexadecimal version words, a description, '#', an address.
struct VersionOffer {
    uint32_t mostSignificant = 0;   // major << 16 | minor
    uint32_t leastSignificant = 0;  // build << 16 | revision
    std::string description;        // up to 255 characters before the first '#'
    std::string downloadUrl;        // up to 254 characters after the '#'

    bool operator==(const VersionOffer&) const = default;
};

// Scans "%x %x %255[^#] %255s" the way the C library does; fewer than four fields: nothing.
std::optional<VersionOffer> ScanVersionReply(std::string_view text);

}  // namespace kestrova
