// Any request body through the stand-in service's parser.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/skyledger-dev/RelaxedObject.h"

// Parses the input and, if that gives a value, reads every member as all three number types,
// whatever it holds. No result is compared, so only a crash or a sanitizer can fail it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto value = kestrova::skyledger::ParseRelaxedObject(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (value) {
        for (const auto& member : value->members) {
            (void)member.value.AsInt64();
            (void)member.value.AsUInt64();
            (void)member.value.AsDouble();
        }
    }
    return 0;
}
