// Any reply body through the version scan.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/ReplyScan.h"

using namespace kestrova;

// Scans the input as ReplyText returns it and then whole, aborting if an accepted offer has a
// description that is empty, over 255 characters or contains '#'.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (std::string_view input : {ReplyText(body), body}) {
        if (auto offer = ScanVersionReply(input)) {
            if (offer->description.empty() || offer->description.size() > 255) std::abort();
            // Only the length is checked: an empty address passes, unlike an empty description.
            if (offer->downloadUrl.size() > 254) std::abort();
            if (offer->description.find('#') != std::string::npos) std::abort();
        }
    }
    return 0;
}
