#include "platform/DebugLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kestrova {
namespace {
std::mutex gSinkMutex;
DebugLogSink gSink;
}  // namespace

void SetDebugLogSink(DebugLogSink sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

void DebugLog(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
    {
        std::lock_guard lock(gSinkMutex);
        if (gSink) {
            gSink(std::string_view(buffer, length));
            return;
        }
    }
    ssize_t ignored = ::write(STDERR_FILENO, buffer, length);
    (void)ignored;
}

}  // namespace kestrova
