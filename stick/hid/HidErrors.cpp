/*
 * Moves failures between three forms: errno values, the program's fixed codes and message text.
 * Device code passes errno through the first function where a call fails, and the second turns the
 * resulting code into words. Neither keeps state.
 */
#include "stick/hid/HidErrors.h"

#include <cerrno>
#include <cstring>

namespace kestrova {

uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return kErrorSuccess;
        case ENODEV:
        case ENXIO:
        case EPIPE:
        case ECONNRESET:
        case ESHUTDOWN:
        case ENOTCONN:
            return kErrorDeviceNotConnected;
        case ENOMEM:
            return kErrorNoSystemResources;
        // ETIMEDOUT, for one, comes out as ETIMEDOUT.
        default:
            return static_cast<uint32_t>(error);
    }
}

// Fixed codes are matched before strerror_r is asked, because their numbers can be errnos too: 32
// would otherwise come out as the broken pipe text.
std::string ErrorText(uint32_t code) {
    switch (code) {
        case kErrorSuccess:
            return "Success";
        case kErrorSharingViolation:
            return "The device is being used by another program";
        case kErrorNoMoreItems:
            return "No more devices are available";
        case kErrorDeviceNotConnected:
            return "The device is not connected";
        case kErrorNoSystemResources:
            return "Insufficient system resources exist to complete the operation";
        default:
            break;
    }
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace kestrova
