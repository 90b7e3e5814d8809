#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kestrova {

// Start-up work that needs no particular thread, done on one of its own while the main thread
// builds the window: loading the font configuration the window's first text needs, readying the
// cipher the stored password is read with, then whatever needs the application object. Joined
// when it goes.
class CStartUpWarmUp final {
public:
    explicit CStartUpWarmUp(bool fonts);
    ~CStartUpWarmUp();
    CStartUpWarmUp(const CStartUpWarmUp&) = delete;
    CStartUpWarmUp& operator=(const CStartUpWarmUp&) = delete;

    // Called before the first text is measured: the font library loads its configuration in
    // every thread that asks before one has it, so waiting for this one beats starting over.
    void WaitForFonts();

    // The application object exists: `work` runs on the warm-up thread after the rest. Work
    // never handed over is simply not done.
    void ApplicationReady(std::function<void()> work);

    // Waits for the thread to end; called before the application object goes.
    void Finish();

private:
    std::promise<void> fontsReady_;
    std::future<void> fonts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> afterApplication_;
    bool handedOver_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace kestrova
