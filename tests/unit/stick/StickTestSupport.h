/*
 * Shared helpers for the stick tests: a temporary folder for the simulated devices, a capture of
 * the debug log, and a sink that collects the stick's messages. The last two are filled by the I/O
 * thread and read by the test, so each keeps its data under a mutex and signals a condition
 * variable when something is added.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "stick/StickMessages.h"

namespace kestrova::sticktest {

using namespace std::chrono_literals;
inline constexpr auto kWait = 10s;  // failures only

// A fresh folder under the temporary folder, removed afterwards.
class CTempDir {
public:
    CTempDir() {
        std::random_device random;
        // create_directory returns false when the name is taken, and another number is tried.
        // Other errors throw, so the loop does not spin on them.
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("kestrova-stick-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~CTempDir() {
        // The overload with an error code does not throw for a file system error, which would end
        // the program inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Captures DebugLog output for the lifetime of the object.
class CTraceCapture {
public:
    CTraceCapture() {
        SetDebugLogSink([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
            changed_.notify_all();
        });
    }
    // The sink holds a pointer to this object, so it is removed before the members are destroyed.
    ~CTraceCapture() { SetDebugLogSink({}); }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares whole lines, including the newline at the end; part of a line is not found.
    bool Contains(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The window side of the I/O thread's messages: a queue the test waits on.
class CQueueSink final : public IStickMessageSink {
public:
    void PostStickMessage(const StickMessage& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        changed_.notify_all();
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        // Messages are never removed, so the count is the total since the sink was made, and those
        // that came before the call count too.
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }
    // Returns a copy that the test can walk through without the lock while the thread goes on
    // posting.
    std::vector<StickMessage> Messages() {
        std::lock_guard lock(mutex_);
        return {messages_.begin(), messages_.end()};
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StickMessage> messages_;
};

inline const std::vector<std::string> kStickIds = {"HID\\VID_04D8&PID_018D&REV_0002",
                                                   "HID\\VID_04D8&PID_018D"};

}  // namespace kestrova::sticktest
