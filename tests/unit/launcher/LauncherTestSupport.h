#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kestrova::test {

// Waits until `folder`/`name` exists (written and closed, or renamed in), up to `timeout`.
inline bool WaitForFile(const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    while (!(found = std::filesystem::exists(folder / name))) {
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
    return found;
}

}  // namespace kestrova::test
