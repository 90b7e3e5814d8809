#pragma once

// Paths with queries for the service's GET pages.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// Percent-encodes everything but the unreserved characters (letters, digits, '-', '.', '_',
// '~'), so no value can add or change a query key.
std::string PercentEncodeQueryValue(std::string_view value);

// "/emailer.aspx?to=%s&flag=%d&tagName=%s" with the address and the tag name encoded.
std::string EmailAlertPath(std::string_view to, int flag, std::string_view tagName);

// "/checkupdate2.aspx?version_low=%d&version_high=%d", each word as a signed 32-bit decimal.
std::string VersionCheckPath(uint32_t mostSignificant, uint32_t leastSignificant);

// E-mail alert kinds.
inline constexpr int kEmailFlagMissing = 1;
inline constexpr int kEmailFlagMotion = 2;
inline constexpr int kEmailFlagDoorClosed = 3;
// Door open: 100 + the door-open delay in seconds.
int EmailFlagDoorOpen(int doorDelaySeconds);

}  // namespace kestrova
