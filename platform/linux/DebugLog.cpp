/*
 * Formats a trace line into a fixed buffer and gives it to the sink, or, without one, to standard
 * error if the filter accepts the category.
 */
#include "platform/DebugLog.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace kestrova {
namespace {
std::mutex gMutex;
DebugLogSink gSink;
DebugLogFilter gFilter;
}  // namespace

void SetDebugLogSink(DebugLogSink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void SetDebugLogFilter(DebugLogFilter filter) {
    std::lock_guard lock(gMutex);
    gFilter = std::move(filter);
}

// Sink and filter run under the mutex, which is not recursive: neither may log or change these
// settings.
void DebugLogTo(const char* category, const char* format, va_list args) {
    std::lock_guard lock(gMutex);
    // Decided before formatting: a trace that is off costs next to nothing.
    if (!gSink && !(gFilter && gFilter(category))) return;
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return;
    // vsnprintf returns the uncut length: n = 3000 sends 1023 characters.
    size_t length =
        static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
    if (gSink) {
        gSink(std::string_view(buffer, length));
        return;
    }
    ssize_t ignored = ::write(STDERR_FILENO, buffer, length);
    (void)ignored;
}

}  // namespace kestrova
