#pragma once

// A minimal stand-in stick for tests: a NAME.hid socket (and NAME.hwid) in a folder, speaking
// the simulated-device interface (greeting line, 41-byte OUT and 61-byte IN reports). It does
// nothing a real stick would answer; the test decides every report it sends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "stick/packet/Packet.h"

namespace kestrova {

class CFakeSimStick {
public:
    enum class Greeting { kOk, kBusy, kSilent, kGarbage };

    CFakeSimStick(const std::string& dir, const std::string& name,
                  const std::vector<std::string>& hardwareIds, Greeting greeting = Greeting::kOk);
    ~CFakeSimStick();  // removes the socket and the id file
    CFakeSimStick(const CFakeSimStick&) = delete;
    CFakeSimStick& operator=(const CFakeSimStick&) = delete;

    const std::string& SocketPath() const { return socketPath_; }

    // Waits (until timeout) for the count to be reached; false on timeout.
    bool WaitForConnections(int count, std::chrono::milliseconds timeout);
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout);
    // The client closed its end.
    bool WaitForClientClosed(std::chrono::milliseconds timeout);

    int Connections();
    std::vector<uint8_t> Received();           // every byte the client wrote
    std::vector<OutReport> ReceivedReports();  // the same, cut into whole reports

    // To the connected client; blocking until written.
    bool SendReport(const InReport& report);
    bool SendRaw(std::span<const uint8_t> bytes);

    // While paused the fake reads nothing, so the client's writes back up.
    void PauseReading(bool paused);
    // Closes the connection (the stick is gone for the client) but keeps listening.
    void Disconnect();
    // Disconnects and removes the socket and id files: the stick is unplugged.
    void Unplug();

private:
    void Run();
    void Wake();
    void CloseClientLocked();
    void DrainClientLocked();

    std::string socketPath_;
    std::string hwidPath_;
    Greeting greeting_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int clientFd_ = -1;
    int connections_ = 0;
    bool clientClosed_ = false;
    bool paused_ = false;
    bool stop_ = false;
    bool unplugged_ = false;  // the files may belong to a successor by now
    std::vector<uint8_t> received_;
};

}  // namespace kestrova
