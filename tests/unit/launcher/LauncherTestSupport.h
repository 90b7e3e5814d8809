#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kestrova::test {

// Waits up to `timeout` until `found` holds, looking again whenever something is written into,
// renamed into or created in `folder`.
template <typename Found>
bool WaitInFolder(const std::filesystem::path& folder, Found found,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = false;
    while (!(done = found())) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(fd);
    return done;
}

// Waits until `folder`/`name` exists (written and closed, or renamed in).
inline bool WaitForFile(const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return WaitInFolder(
        folder, [&] { return std::filesystem::exists(folder / name); }, timeout);
}

}  // namespace kestrova::test
