#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// Stick operations report system error codes, 0 for success. The conditions the program tells
// apart have fixed values; every other failure carries its errno.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorSharingViolation = 32;      // stick held by another program
inline constexpr uint32_t kErrorNoMoreItems = 259;          // search found no free stick
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;  // stick removed
inline constexpr uint32_t kErrorNoSystemResources = 1450;   // out of memory during the search

// Turns an errno into an error code: the ones that mean "the device went away" become
// kErrorDeviceNotConnected (EPIPE would otherwise read as a sharing violation).
uint32_t ErrorFromErrno(int error);

// The message text shown beside a code.
std::string ErrorText(uint32_t code);

}  // namespace kestrova
