// Any reply body through the login scan, as the client uses it and unbounded.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/ReplyScan.h"

using namespace kestrova;

// Scans each input twice, once as ReplyText cuts it and once whole, and aborts if an accepted
// login breaks its limits: a nick of 1 to 20 characters without a double quote, a server of 1 to
// 255. A refused body passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string_view text = ReplyText(body);
    if (text.size() > kReplyTextMax) std::abort();
    for (std::string_view input : {text, body}) {
        if (auto info = ScanLoginReply(input)) {
            if (info->nick.empty() || info->nick.size() > 20) std::abort();
            if (info->server.empty() || info->server.size() > 255) std::abort();
            if (info->nick.find('"') != std::string::npos) std::abort();
        }
    }
    return 0;
}
