#pragma once

#include <functional>
#include <string_view>

namespace kestrova {

// Developer trace: printf-style, formatted into a 1024-character buffer (at most 1023 characters
// survive), written to standard error in one write so lines from several threads never interleave.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests capture the trace here instead of standard error; an empty function restores stderr.
using DebugLogSink = std::function<void(std::string_view)>;
void SetDebugLogSink(DebugLogSink sink);

}  // namespace kestrova
