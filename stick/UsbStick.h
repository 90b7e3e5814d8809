#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stick/StickMessages.h"
#include "stick/hid/HidDevice.h"
#include "stick/hid/HidErrors.h"
#include "stick/packet/StickRadio.h"

namespace kestrova {

inline constexpr const char* kStickMatchText = "Vid_04D8&Pid_018D";
inline constexpr size_t kMaxSearchedDevices = 10000;
inline constexpr std::chrono::milliseconds kCloseWaitTimeout{5000};

// The radio stick link: finds and opens the stick, runs its I/O thread, carries packets out in
// Send order and posts every IN report to the window of the last registration. Open, Close and
// Send are called from the owner's (GUI) thread only.
class CUsbStick final : public CStickRadio {
public:
    CUsbStick();  // the system's devices
    explicit CUsbStick(std::unique_ptr<IHidDeviceSource> source);
    ~CUsbStick() override;
    CUsbStick(const CUsbStick&) = delete;
    CUsbStick& operator=(const CUsbStick&) = delete;

    // 0 when the stick is open (or already was); kErrorNoMoreItems when no free matching stick
    // was found (IsInUse tells whether a held one was); kErrorNoSystemResources when memory ran
    // out; otherwise the code of a listing that failed.
    uint32_t Open(const std::string& matchText = kStickMatchText);
    // Stops listening and releases the radio if listening, then ends the I/O thread after its
    // outstanding writes (at most kCloseWaitTimeout after the last one completed).
    void Close();

    bool IsOpen() const override { return open_; }
    int ListenRequestsInFlight() const override { return listensInFlight_.load(); }
    void ForgetListenRequests() override { listensInFlight_ = 0; }
    bool IsInUse() const { return inUse_; }

    // Hands the packet to the I/O thread; false, and nothing sent, while closed.
    bool Send(const CommandPacket& packet) override;

    // The window that receives the I/O thread's messages is the last one registered. The sink
    // must stay alive until it is unregistered. Returns the registration's handle.
    int RegisterNotifications(IStickMessageSink* window);
    void UnregisterNotifications();
    // Posts to the last registered window; false (nothing posted) when none is registered.
    bool PostToWindow(const StickMessage& message);

    // Posts any message to the I/O thread (unknown ones are read and dropped); false while closed.
    bool PostThreadMessage(uint32_t message);

    // How long the closing thread waits for outstanding writes (tests shorten it).
    void SetCloseWaitTimeout(std::chrono::milliseconds timeout) { closeWait_ = timeout; }
    // Writes handed to the device and not yet completed (read on the I/O thread's side).
    int PendingWrites() const { return pendingWrites_.load(); }

private:
    struct ThreadMessage {
        uint32_t message = 0;
        OutReport report{};
    };
    struct WriteRequest {
        OutReport report{};
        size_t written = 0;
    };

    void ThreadMain();
    void HandleWrite(const OutReport& report);
    void ProgressWrites();
    void FailOutstandingWrites();
    void RunCompletions();
    void CloseOnThread();
    void NoteWritten(const OutReport& report);
    void NoteNotWritten(const OutReport& report);
    // Whether the report answers a listen request; `asked`: its code is an awaited packet's.
    bool TakeAnswered(uint8_t command, bool& asked);
    void CountListenAnswered();
    void PostThread(ThreadMessage message);

    std::unique_ptr<IHidDeviceSource> source_;
    bool inUse_ = false;
    bool open_ = false;

    std::mutex registrationsMutex_;
    struct Registration {
        int handle;
        IStickMessageSink* window;
    };
    std::vector<Registration> registrations_;
    int nextRegistration_ = 1;

    // Owned by the I/O thread while it runs.
    std::unique_ptr<IHidDevice> device_;
    std::thread thread_;
    std::unique_ptr<CIoWaiter> waiter_;
    std::deque<WriteRequest> outgoing_;  // started, not completed, in order
    std::vector<OutReport> completed_;   // completion routines still to run
    std::atomic<int> pendingWrites_{0};
    std::atomic<int> listensInFlight_{0};  // counted up by Send, down as answers are read
    // Command codes of the packets written that await their answer, oldest first (the stick
    // answers strictly in order); configuration packets get none.
    std::deque<uint8_t> awaited_;
    std::chrono::milliseconds closeWait_ = kCloseWaitTimeout;

    std::mutex queueMutex_;
    std::deque<ThreadMessage> queue_;

    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool threadReady_ = false;
    bool threadEnded_ = false;
    std::atomic<bool> abort_{false};
};

}  // namespace kestrova
