#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

// The trace category of the code that includes this: the build gives each module its own
// ("kestrova.stick", "kestrova.irc", ...).
#ifndef KESTROVA_TRACE_CATEGORY
#define KESTROVA_TRACE_CATEGORY "kestrova.app"
#endif

namespace kestrova {

// Developer trace: printf-style, formatted into a 1024-character buffer (at most 1023 characters
// survive), written to standard error in one write so lines from several threads never
// interleave. Off unless the filter enables the category, or a sink captures it.
void DebugLogTo(const char* category, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

namespace {
// DebugLog in the category of the module it is called from (one copy per file, so each module
// keeps its own).
[[maybe_unused]] inline void DebugLog(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
inline void DebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugLogTo(KESTROVA_TRACE_CATEGORY, format, args);
    va_end(args);
}
}  // namespace

// Which categories go to standard error; without a filter the trace is off. The program
// installs one over the Qt logging categories (app/Trace.h).
using DebugLogFilter = std::function<bool(const char* category)>;
void SetDebugLogFilter(DebugLogFilter filter);

// Tests capture the whole trace here, whatever the filter says; an empty function ends it.
using DebugLogSink = std::function<void(std::string_view)>;
void SetDebugLogSink(DebugLogSink sink);

}  // namespace kestrova
