// Simulated sticks: each NAME.hid socket in the folder is a device, NAME.hwid beside it holds
// its hardware ids. After the "OK" line the stream carries raw 41-byte OUT and 61-byte IN reports.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"

namespace kestrova {
namespace {

constexpr std::string_view kSocketSuffix = ".hid";
constexpr std::string_view kHwidSuffix = ".hwid";
// Bounds a greeting that never ends: 16 characters before the newline are accepted, the 17th fails
// the open.
constexpr size_t kMaxGreeting = 16;

// A stream has no report boundaries, so an incomplete IN report waits in partial_, with have_
// counting its bytes, until later calls fill it. For OUT reports the caller keeps the position and
// passes it as offset. The object owns the descriptor.
class CSimDevice final : public IHidDevice {
public:
    explicit CSimDevice(int fd) : fd_(fd) {}
    ~CSimDevice() override { ::close(fd_); }

    IoResult ReadReport(InReport& report) override {
        // If 40 bytes arrive first, the call returns kWouldBlock with have_ at 40; the next one
        // asks for the remaining 21. No more than one report is requested, so the following one
        // stays in the socket.
        while (have_ < partial_.size()) {
            ssize_t n = ::recv(fd_, partial_.data() + have_, partial_.size() - have_, MSG_DONTWAIT);
            if (n > 0) {
                have_ += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) return {IoStatus::kFailed, kErrorDeviceNotConnected, 0};  // stick removed
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0, 0};
            return {IoStatus::kFailed, ErrorFromErrno(errno), 0};
        }
        // report is written only here, so a call that ends in kWouldBlock or kFailed leaves the
        // caller's copy untouched.
        report = partial_;
        partial_.fill(0);
        have_ = 0;
        return {IoStatus::kDone, 0, report.size()};
    }

    IoResult WriteReport(const OutReport& report, size_t offset) override {
        if (offset >= report.size()) return {IoStatus::kDone, 0, 0};
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which becomes
            // kErrorDeviceNotConnected, instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(fd_, report.data() + offset, report.size() - offset,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                size_t moved = static_cast<size_t>(n);
                bool done = offset + moved >= report.size();
                // A short send has still moved bytes: 30 of 41 gives kWouldBlock with bytes at 30,
                // and the caller must go on from offset 30 or the stream loses its alignment.
                return {done ? IoStatus::kDone : IoStatus::kWouldBlock, 0, moved};
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0, 0};
            return {IoStatus::kFailed, ErrorFromErrno(errno), 0};
        }
    }

    int PollHandle() const override { return fd_; }

private:
    int fd_;
    InReport partial_{};
    size_t have_ = 0;
};

// The text must be longer than the suffix, so a file called just ".hid" does not count.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A file that is missing or not regular reads as empty text, which leaves the device without
// hardware ids.
std::string ReadSmallFile(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO of this name cannot hang; the type check below then passes
    // over it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        while (text.size() < kMaxHwidFileSize) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        // The last read can overshoot the limit by part of a buffer.
        if (text.size() > kMaxHwidFileSize) text.resize(kMaxHwidFileSize);
    }
    ::close(fd);
    return text;
}

// Waits for readability until the deadline; false on timeout or error.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        // The cast above cut off the fraction, so one is added: 0.6 ms left polls for 1 ms instead
        // of returning at once.
        int r = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        if (r > 0) return true;
        if (r == 0) return false;
        // After a signal the loop works out the remaining time afresh, so interruptions do not
        // lengthen the wait.
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::vector<std::string> ParseHardwareIds(const std::string& text) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < text.size() && ids.size() < kMaxHardwareIds) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are kept as empty ids, because position matters: a blank first line is the
        // id that gets compared.
        ids.push_back(std::move(line));
        // Steps over the newline. "A\n" ends the loop here with one id, not a second empty one.
        start = end + 1;
    }
    return ids;
}

void EnumerateSimulatedDevices(const std::string& simDir, std::vector<HidDeviceEntry>& entries,
                               size_t limit) {
    if (simDir.empty() || entries.size() >= limit) return;
    DIR* dir = ::opendir(simDir.c_str());
    if (!dir) return;  // a folder not made yet holds no sticks
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (EndsWith(name, kSocketSuffix)) names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes repeated searches agree and decides which sticks
    // fall within the limit.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (entries.size() >= limit) break;
        std::string path = simDir + "/" + name;
        struct stat st {};
        // A socket file that nobody listens on is still listed; the failure shows when it is
        // opened.
        if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        HidDeviceEntry device;
        device.kind = HidDeviceEntry::Kind::kSimulated;
        device.path = path;
        // "dir/a.hid" gives the stem "dir/a" and so the id file "dir/a.hwid".
        std::string stem = path.substr(0, path.size() - kSocketSuffix.size());
        device.hardwareIds = ParseHardwareIds(ReadSmallFile(stem + std::string(kHwidSuffix)));
        entries.push_back(std::move(device));
    }
}

uint32_t OpenSimulatedDevice(const std::string& path, std::unique_ptr<IHidDevice>& device,
                             std::chrono::milliseconds greetingTimeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below includes the terminating
    // zero.
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ErrorFromErrno(errno);
    // Each failure up to the end of the greeting goes through here, so fd is closed and device
    // stays as the caller passed it.
    auto fail = [fd](uint32_t code) {
        ::close(fd);
        return code;
    };
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(ErrorFromErrno(errno));
    // Switched only after connect, which can therefore finish as a blocking call; from here an
    // empty socket returns EAGAIN and the deadline applies.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
        return fail(ErrorFromErrno(errno));

    // Byte by byte, so that nothing after the line is taken from the report stream.
    auto deadline = std::chrono::steady_clock::now() + greetingTimeout;
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 1) {
            if (c == '\n') break;
            line.push_back(c);
            if (line.size() > kMaxGreeting) return fail(EPROTO);
            continue;
        }
        if (n == 0) return fail(kErrorDeviceNotConnected);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(ErrorFromErrno(errno));
        // A poll error also ends up as ETIMEDOUT, because WaitReadable does not tell the two
        // apart.
        if (!WaitReadable(fd, deadline)) return fail(ETIMEDOUT);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BUSY") return fail(kErrorSharingViolation);
    if (line != "OK") return fail(EPROTO);
    try {
        device = std::make_unique<CSimDevice>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return kErrorSuccess;
}

}  // namespace kestrova
