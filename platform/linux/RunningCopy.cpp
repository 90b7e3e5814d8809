/*
 * Decides from /proc/PID/exe whether a process runs a given program file, or this process's own.
 * Link text is compared first, then device and inode, so a program replaced on disk still matches
 * by name and one reached by another name still matches by file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Processes.h"

namespace kestrova {
namespace {

// What /proc/PID/exe names; the kernel appends " (deleted)" once the file was replaced.
std::string ExeLinkText(const char* link) {
    std::string buffer(4096, '\0');
    ssize_t n = readlink(link, buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size() &&
        std::string_view(buffer).substr(buffer.size() - kDeleted.size()) == kDeleted)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

bool ExeLinkOf(uint32_t processId, char (&link)[40]) {
    // A larger id does not fit pid_t. The longest text, "/proc/2147483647/exe", has 20 characters.
    if (processId == 0 || processId > 0x7fffffffu) return false;
    std::snprintf(link, sizeof link, "/proc/%u/exe", processId);
    return true;
}

}  // namespace

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (first.empty() || second.empty()) return false;
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    // Inode numbers are unique only within one device.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsRunningCopy(uint32_t processId, const std::string& programPath) {
    char link[40];
    if (!ExeLinkOf(processId, link)) return false;
    // A zombie or another user's process gives no link text: neither is a copy we deal with.
    const std::string text = ExeLinkText(link);
    if (text.empty()) return false;
    // Without a path, the comparison is with our own running file.
    if (programPath.empty())
        return text == ExeLinkText("/proc/self/exe") || IsSameFile(link, "/proc/self/exe");
    return text == programPath || IsSameFile(link, programPath);
}

}  // namespace kestrova
