/*
 * Plays the device end of the simulated stick protocol. Construction puts the id file and a
 * listening socket in a folder and starts one thread, which accepts connections, sends the
 * greeting and collects what the client writes. The public calls share that state with the thread
 * under one mutex, wait for its progress on a condition variable, and signal an eventfd when the
 * thread has to look at the state again. One client is held at a time.
 */
#include "stick/hid/fake/FakeSimStick.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kestrova {

CFakeSimStick::CFakeSimStick(const std::string& dir, const std::string& name,
                             const std::vector<std::string>& hardwareIds, Greeting greeting)
    : socketPath_(dir + "/" + name + ".hid"),
      hwidPath_(dir + "/" + name + ".hwid"),
      greeting_(greeting) {
    {
        // Written and closed before the socket exists, so a search that sees the socket finds the
        // ids complete.
        std::ofstream hwid(hwidPath_, std::ios::binary | std::ios::trunc);
        for (const std::string& id : hardwareIds) hwid << id << '\n';
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    ::unlink(socketPath_.c_str());
    // bind refuses a path that exists, which is why the old socket file is removed first.
    // Non-blocking, so that accept cannot hang with the mutex held if the connection has gone
    // again.
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listenFd_, 16) < 0)
        throw std::runtime_error(std::string("fake stick: ") + std::strerror(errno));
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because Run uses both descriptors at once.
    thread_ = std::thread(&CFakeSimStick::Run, this);
}

CFakeSimStick::~CFakeSimStick() {
    {
        std::lock_guard lock(mutex_);
        // Set before the wake-up; in the other order the thread could wake, see no stop and go
        // back to sleep for good.
        stop_ = true;
    }
    Wake();
    // Joined without the lock, which Run needs to see stop_.
    thread_.join();
    std::lock_guard lock(mutex_);
    CloseClientLocked();
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(wakeFd_);
    // After Unplug the files are gone already, and the names may have been taken by another stick.
    if (!unplugged_) {
        ::unlink(socketPath_.c_str());
        ::unlink(hwidPath_.c_str());
    }
}

void CFakeSimStick::Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

// The caller holds mutex_. The -1 tells Run and SendRaw that there is no client and makes a second
// call do nothing.
void CFakeSimStick::CloseClientLocked() {
    if (clientFd_ >= 0) {
        ::close(clientFd_);
        clientFd_ = -1;
    }
}

// Each turn copies the descriptors under the lock and polls without it, so other calls can change
// the state meanwhile. Before a socket is used, its copy is compared with the current member.
void CFakeSimStick::Run() {
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        int clientFd;
        int listenFd;  // Unplug may close it meanwhile: compared again under the lock
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            clientFd = clientFd_;
            listenFd = listenFd_;
            fds[count++] = {wakeFd_, POLLIN, 0};
            if (listenFd >= 0) fds[count++] = {listenFd, POLLIN, 0};
            // While paused, the client's bytes stay in the socket until its writes would block. A
            // closed client is left out because it would poll ready on each turn and keep the
            // thread spinning.
            if (clientFd >= 0 && !paused_ && !clientClosed_) fds[count++] = {clientFd, POLLIN, 0};
        }
        if (::poll(fds, count, -1) < 0 && errno != EINTR) return;
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == wakeFd_) {
                uint64_t value;
                ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
                (void)ignored;
            } else if (fds[i].fd == listenFd) {
                std::lock_guard lock(mutex_);
                if (listenFd != listenFd_) continue;
                int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                if (clientFd_ >= 0 && !clientClosed_ && !paused_) DrainClientLocked();
                // The drain above may just have found that the old client left. It is skipped
                // while paused, so then a client that has gone unnoticed still counts as holding
                // the stick.
                bool held = clientFd_ >= 0 && !clientClosed_;
                // Refused connections count too. Waiters are notified before the greeting goes
                // out, but they need the mutex and so resume only after this branch is done.
                ++connections_;
                changed_.notify_all();
                if (greeting_ == Greeting::kBusy || held) {
                    ssize_t ignored = ::send(fd, "BUSY\n", 5, MSG_NOSIGNAL);
                    (void)ignored;
                    ::close(fd);
                } else if (greeting_ == Greeting::kGarbage) {
                    ssize_t ignored = ::send(fd, "HELLO\n", 6, MSG_NOSIGNAL);
                    (void)ignored;
                    ::close(fd);
                } else {
                    // With a greeting that is none of the three tested, nothing is sent and the
                    // connection stays open, so the opener runs into its timeout.
                    if (greeting_ == Greeting::kOk) {
                        ssize_t ignored = ::send(fd, "OK\n", 3, MSG_NOSIGNAL);
                        (void)ignored;
                    }
                    // Releases the descriptor of an earlier client that has left; it was kept open
                    // until now.
                    CloseClientLocked();
                    clientFd_ = fd;
                    clientClosed_ = false;
                }
            } else if (fds[i].fd == clientFd) {
                std::lock_guard lock(mutex_);
                if (clientFd == clientFd_) DrainClientLocked();
            }
        }
    }
}

// Takes whatever the client has written; a client that went away while a new one knocks
// must not make the newcomer read BUSY.
void CFakeSimStick::DrainClientLocked() {
    uint8_t buffer[4096];
    for (;;) {
        // The accepted socket is a blocking one, so MSG_DONTWAIT is needed to keep an empty socket
        // from stopping the thread with the mutex held.
        ssize_t n = ::recv(clientFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.insert(received_.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of stream and errors other than EAGAIN both count as the client having gone.
        if (n == 0 || errno != EAGAIN) clientClosed_ = true;
        break;
    }
    changed_.notify_all();
}

// The count runs over the stick's whole life, so a number already reached returns true at once.
bool CFakeSimStick::WaitForConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool CFakeSimStick::WaitForBytes(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// Only a drain sets the flag and a newly accepted client clears it. Disconnect does not set it,
// and while reading is paused a client's leaving goes unseen.
bool CFakeSimStick::WaitForClientClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return clientClosed_; });
}

int CFakeSimStick::Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Returns a copy of the bytes from all connections so far; a new client does not clear them.
std::vector<uint8_t> CFakeSimStick::Received() {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<OutReport> CFakeSimStick::ReceivedReports() {
    std::vector<uint8_t> bytes = Received();
    // The division drops an unfinished report at the end: 100 bytes make two reports of 41 and
    // leave 18 out.
    std::vector<OutReport> reports(bytes.size() / kOutReportSize);
    for (size_t i = 0; i < reports.size(); ++i)
        std::memcpy(reports[i].data(), bytes.data() + i * kOutReportSize, kOutReportSize);
    return reports;
}

bool CFakeSimStick::SendReport(const InReport& report) {
    return SendRaw(report);
}

// False means no client or a failed send, in which case some of the bytes may already be out. The
// lock is held throughout, so bytes from two callers do not mix.
bool CFakeSimStick::SendRaw(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (clientFd_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{clientFd_, POLLOUT, 0};
                ::poll(&pfd, 1, 1000);
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void CFakeSimStick::PauseReading(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    // The thread may be asleep in a poll that leaves the client out; waking it builds a new set.
    Wake();
}

// The listener stays open, so a client can connect again.
void CFakeSimStick::Disconnect() {
    {
        std::lock_guard lock(mutex_);
        CloseClientLocked();
    }
    Wake();
}

void CFakeSimStick::Unplug() {
    {
        std::lock_guard lock(mutex_);
        CloseClientLocked();
        if (listenFd_ >= 0) ::close(listenFd_);
        // Makes Run leave the listener out and, if it was already polling the old one, fail the
        // comparison before accepting.
        listenFd_ = -1;
        unplugged_ = true;
        ::unlink(socketPath_.c_str());
        ::unlink(hwidPath_.c_str());
    }
    Wake();
}

}  // namespace kestrova
