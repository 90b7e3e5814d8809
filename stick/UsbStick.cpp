#include "stick/UsbStick.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/DebugLog.h"

namespace kestrova {
namespace {

// Results of the closing wait, as the trace reports them.
constexpr uint32_t kWaitObject0 = 0x0;
constexpr uint32_t kWaitTimeout = 0x102;

// Reports taken in one turn before queued messages get their turn.
constexpr int kMaxReportsPerTurn = 64;

// The stick holds at most this many packets; answers awaited beyond it were lost.
constexpr size_t kMaxAwaitedAnswers = 1024;

constexpr std::chrono::milliseconds kNoTimeLimit{-1};

const uint8_t* PacketOf(const OutReport& report) {
    return report.data() + 2;
}

}  // namespace

CUsbStick::CUsbStick() : CUsbStick(std::make_unique<CSystemHidSource>()) {}

CUsbStick::CUsbStick(std::unique_ptr<IHidDeviceSource> source) : source_(std::move(source)) {}

CUsbStick::~CUsbStick() {
    Close();
    std::lock_guard lock(registrationsMutex_);
    registrations_.clear();
}

uint32_t CUsbStick::Open(const std::string& matchText) {
    if (open_) return kErrorSuccess;
    inUse_ = false;
    try {
        std::vector<HidDeviceEntry> entries;
        uint32_t error = source_->Enumerate(entries, kMaxSearchedDevices);
        if (error != kErrorSuccess) return error;
        size_t count = std::min(entries.size(), kMaxSearchedDevices);
        for (size_t i = 0; i < count; ++i) {
            if (!FirstHardwareIdMatches(entries[i], matchText)) continue;
            std::unique_ptr<IHidDevice> device;
            uint32_t result = source_->Open(entries[i], device);
            if (result == kErrorSharingViolation) inUse_ = true;
            // Another matching stick further on may be free.
            if (result != kErrorSuccess || !device) continue;

            pendingWrites_ = 0;
            listensInFlight_ = 0;
            awaited_.clear();
            abort_ = false;
            try {
                waiter_ = std::make_unique<CIoWaiter>();
            } catch (const std::system_error&) {
                continue;
            }
            device_ = std::move(device);
            {
                std::lock_guard lock(endMutex_);
                threadReady_ = false;
                threadEnded_ = false;
            }
            try {
                thread_ = std::thread(&CUsbStick::ThreadMain, this);
            } catch (const std::system_error&) {
                device_.reset();
                waiter_.reset();
                continue;
            }
            std::unique_lock lock(endMutex_);
            endChanged_.wait(lock, [this] { return threadReady_; });
            open_ = true;
            return kErrorSuccess;
        }
        return kErrorNoMoreItems;
    } catch (const std::bad_alloc&) {
        return kErrorNoSystemResources;
    }
}

void CUsbStick::Close() {
    if (!open_) return;
    if (listening) {
        // Queued ahead of the close request, so they are written before the device closes.
        StopListening();
        ReleaseRadio();
    }
    PostThread({WM_CLOSE_STICK, {}});
    open_ = false;
    radioConfigured = false;
    listening = false;
    {
        std::unique_lock lock(endMutex_);
        if (!endChanged_.wait_for(lock, closeWait_, [this] { return threadEnded_; })) {
            // Completions kept trickling in: stop waiting for the rest rather than leave a
            // thread running on an object that may go away.
            abort_ = true;
            waiter_->Wake();
        }
    }
    thread_.join();
    waiter_.reset();
    device_.reset();
    std::lock_guard lock(queueMutex_);
    queue_.clear();
    outgoing_.clear();
    completed_.clear();
    awaited_.clear();
    pendingWrites_ = 0;
    listensInFlight_ = 0;
}

bool CUsbStick::Send(const CommandPacket& packet) {
    if (!open_) return false;
    if (packet[0] == CMD_LISTEN_FOR_ONE_EVENT) ++listensInFlight_;
    PostThread({WM_WRITE_ASYNC, FrameOutReport(packet)});
    return true;
}

bool CUsbStick::PostThreadMessage(uint32_t message) {
    if (!open_) return false;
    PostThread({message, {}});
    return true;
}

void CUsbStick::PostThread(ThreadMessage message) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(message);
    }
    waiter_->Wake();
}

int CUsbStick::RegisterNotifications(IStickMessageSink* window) {
    std::lock_guard lock(registrationsMutex_);
    int handle = nextRegistration_++;
    registrations_.push_back({handle, window});
    return handle;
}

void CUsbStick::UnregisterNotifications() {
    std::lock_guard lock(registrationsMutex_);
    if (!registrations_.empty()) registrations_.pop_back();
}

bool CUsbStick::PostToWindow(const StickMessage& message) {
    // Held while posting, so a window being unregistered is never posted to afterwards.
    std::lock_guard lock(registrationsMutex_);
    if (registrations_.empty() || !registrations_.back().window) return false;
    registrations_.back().window->PostStickMessage(message);
    return true;
}

void CUsbStick::ThreadMain() {
    {
        std::lock_guard lock(endMutex_);
        threadReady_ = true;
    }
    endChanged_.notify_all();

    bool reading = true;      // a read is outstanding; false after it failed
    // A wait that ended only for a message saw no report, and one coming since is seen by the
    // next wait: reading before it would only be told to wait.
    bool mayRead = true;
    bool readWaited = false;  // the current read had to wait for its report
    InReport buffer{};
    for (;;) {
        bool moreToRead = false;
        if (reading && mayRead) {
            for (int n = 0;; ++n) {
                if (n == kMaxReportsPerTurn) {
                    moreToRead = true;
                    break;
                }
                IoResult result = device_->ReadReport(buffer);
                if (result.status == IoStatus::kDone) {
                    DebugLog(readWaited ? "Read Packet After Wait.\n" : "ReadFile No Wait.\n");
                    // Counted here, where every answer passes, whichever window gets it.
                    bool asked = false;
                    const bool answersListen = TakeAnswered(buffer[1], asked);
                    PostToWindow({WM_PACKET_IN, 0, buffer, answersListen, asked});
                    readWaited = false;
                    continue;
                }
                if (result.status == IoStatus::kWouldBlock) {
                    readWaited = true;
                    break;
                }
                // No further read is started; the window closes the stick and searches again.
                PostToWindow({WM_READ_FAILED, result.error, {}});
                reading = false;
                break;
            }
        }

        std::deque<ThreadMessage> messages;
        {
            std::lock_guard lock(queueMutex_);
            messages.swap(queue_);
        }
        for (const ThreadMessage& message : messages) {
            if (message.message == WM_WRITE_ASYNC) {
                HandleWrite(message.report);
            } else if (message.message == WM_CLOSE_STICK) {
                RunCompletions();
                CloseOnThread();
                {
                    std::lock_guard lock(endMutex_);
                    threadEnded_ = true;
                }
                endChanged_.notify_all();
                return;
            }
        }
        RunCompletions();

        CIoWaiter::Result woke =
            waiter_->Wait(device_.get(), reading, !outgoing_.empty(),
                          moreToRead ? std::chrono::milliseconds(0) : kNoTimeLimit);
        mayRead = woke.readable || moreToRead;
        if (woke.writable) ProgressWrites();
        RunCompletions();
    }
}

void CUsbStick::HandleWrite(const OutReport& report) {
    const uint8_t* packet = PacketOf(report);
    // The packet and what became of its write make one line: one write of the trace, which no
    // other thread's line can split.
    const bool config = packet[0] == CMD_CONFIGURE_STICK;
    auto trace = [&](const char* outcome) {
        DebugLog(config ? "WM_WRITE_ASYNC, config_cmd=0x%x%s" : "WM_WRITE_ASYNC, cmd=0x%x%s",
                 config ? packet[1] : packet[0], outcome);
    };

    WriteRequest request{report, 0};
    // Behind a write still under way the report waits its turn, so order is kept.
    if (outgoing_.empty()) {
        IoResult result = device_->WriteReport(report, 0);
        if (result.status == IoStatus::kFailed) {
            char failed[64];
            std::snprintf(failed, sizeof failed, " ... FAILED %d. DELETING ov. \n",
                          static_cast<int>(result.error));
            trace(failed);
            // Counted before the window hears of it, so it sees the loop as it now stands.
            NoteNotWritten(report);
            PostToWindow({WM_WRITE_FAILED, result.error, {}});
            return;
        }
        request.written = result.bytes;
        if (result.status == IoStatus::kDone) {
            trace(" ... SUCCEEDED. \n");
            ++pendingWrites_;
            NoteWritten(report);
            completed_.push_back(report);
            return;
        }
    }
    trace(" ... IO_PENDING. \n");
    ++pendingWrites_;
    outgoing_.push_back(request);
}

void CUsbStick::ProgressWrites() {
    while (!outgoing_.empty()) {
        WriteRequest& head = outgoing_.front();
        IoResult result = device_->WriteReport(head.report, head.written);
        if (result.status == IoStatus::kFailed) {
            FailOutstandingWrites();
            return;
        }
        head.written += result.bytes;
        if (result.status != IoStatus::kDone) return;
        NoteWritten(head.report);
        completed_.push_back(head.report);
        outgoing_.pop_front();
    }
}

void CUsbStick::FailOutstandingWrites() {
    // Writes under way that fail still complete; their replies simply never come.
    for (const WriteRequest& request : outgoing_) {
        NoteNotWritten(request.report);
        completed_.push_back(request.report);
    }
    outgoing_.clear();
}

void CUsbStick::NoteWritten(const OutReport& report) {
    const uint8_t command = PacketOf(report)[0];
    if (command == CMD_CONFIGURE_STICK) return;
    if (awaited_.size() == kMaxAwaitedAnswers) {
        // Given up on unanswered, a listen request must not stay counted for good.
        if (awaited_.front() == CMD_LISTEN_FOR_ONE_EVENT) CountListenAnswered();
        awaited_.pop_front();
    }
    awaited_.push_back(command);
}

void CUsbStick::NoteNotWritten(const OutReport& report) {
    // A listen request that never reached the stick is answered as far as the loop goes: left
    // counted, it would keep every later answer from sending the next request.
    if (PacketOf(report)[0] != CMD_LISTEN_FOR_ONE_EVENT) return;
    CountListenAnswered();
    DebugLog("Listen request not written: counted as answered\n");
}

void CUsbStick::CountListenAnswered() {
    int count = listensInFlight_.load();
    while (count > 0 && !listensInFlight_.compare_exchange_weak(count, count - 1)) {
    }
}

bool CUsbStick::TakeAnswered(uint8_t command, bool& asked) {
    asked = false;
    if (awaited_.empty()) return false;  // nothing was asked: a report nobody awaits
    auto answered = std::find(awaited_.begin(), awaited_.end(), command);
    asked = answered != awaited_.end();
    // A code no packet awaits is a damaged answer; the stick answers in order, so it answers the
    // oldest packet.
    if (answered == awaited_.end()) {
        answered = awaited_.begin();
        if (*answered == CMD_LISTEN_FOR_ONE_EVENT)
            DebugLog("USB Packet IN cmd = 0x%x taken as the answer to the listen request\n",
                     command);
    }
    // Packets before it were answered by reports that never arrived.
    bool listen = false;
    const auto end = std::next(answered);
    for (auto it = awaited_.begin(); it != end; ++it) {
        if (*it != CMD_LISTEN_FOR_ONE_EVENT) continue;
        listen = true;
        CountListenAnswered();
    }
    awaited_.erase(awaited_.begin(), end);
    return listen;
}

void CUsbStick::RunCompletions() {
    for (const OutReport& report : completed_) {
        const uint8_t* packet = PacketOf(report);
        if (packet[0] == CMD_CONFIGURE_STICK)
            DebugLog("WM_WRITE_ASYNC completion routine, config_cmd=0x%x\n", packet[1]);
        else if (packet[0] & MULTI_FLAG)
            DebugLog("WM_WRITE_ASYNC completion routine MULTI cmd = 0x%x, id_begin=%d, id_end=%d\n",
                     packet[0], packet[4], packet[5]);
        else
            DebugLog("WM_WRITE_ASYNC completion routine, cmd=0x%x\n", packet[0]);
        --pendingWrites_;
    }
    completed_.clear();
}

void CUsbStick::CloseOnThread() {
    {
        std::lock_guard lock(endMutex_);
        threadReady_ = false;
    }
    DebugLog("Closing USB Handle\n");
    uint32_t waitResult = kWaitObject0;
    auto deadline = std::chrono::steady_clock::now() + closeWait_;
    while (pendingWrites_ > 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0 || abort_) {
            waitResult = kWaitTimeout;
            break;
        }
        CIoWaiter::Result woke = waiter_->Wait(device_.get(), false, !outgoing_.empty(), left);
        if (abort_ || woke.timedOut) {
            waitResult = kWaitTimeout;
            break;
        }
        if (woke.writable) ProgressWrites();
        if (!completed_.empty()) {
            RunCompletions();
            // Each completion starts the time limit again.
            deadline = std::chrono::steady_clock::now() + closeWait_;
        }
        waitResult = kWaitObject0;
    }
    device_.reset();
    DebugLog("Closed USB Handle, wait ret = 0x%x\n", waitResult);
}

}  // namespace kestrova
