/*
 * Builds the path and query of the e-mail alert and version check requests; text values pass
 * through the percent-encoder, while numbers go in as plain decimals.
 */
#include "online/ServiceQueries.h"

namespace kestrova {

std::string PercentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (char c : value) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and
        // index outside kHex.
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string EmailAlertPath(std::string_view to, int flag, std::string_view tagName) {
    return "/emailer.aspx?to=" + PercentEncodeQueryValue(to) + "&flag=" + std::to_string(flag) +
           "&tagName=" + PercentEncodeQueryValue(tagName);
}

std::string VersionCheckPath(uint32_t mostSignificant, uint32_t leastSignificant) {
    // The cast to signed makes a word with its top bit set negative: 0xFFFFFFFF is sent as -1.
    return "/checkupdate2.aspx?version_low=" +
           std::to_string(static_cast<int32_t>(leastSignificant)) +
           "&version_high=" + std::to_string(static_cast<int32_t>(mostSignificant));
}

int EmailFlagDoorOpen(int doorDelaySeconds) {
    return 100 + doorDelaySeconds;
}

}  // namespace kestrova
