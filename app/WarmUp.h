#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kestrova {

// Start-up work that needs no particular thread, done on one of its own while the main thread
// builds the window: loading the font configuration the window's first text needs, readying the
// cipher the stored password is read with, then whatever needs the application object. Without
// a window only the cipher is readied, and the thread ends by itself. Joined when it goes.
class CStartUpWarmUp final {
public:
    explicit CStartUpWarmUp(bool window);
    ~CStartUpWarmUp();
    CStartUpWarmUp(const CStartUpWarmUp&) = delete;
    CStartUpWarmUp& operator=(const CStartUpWarmUp&) = delete;

    // Called before the first text is measured: the font library loads its configuration in
    // every thread that asks before one has it, so waiting for this one beats starting over.
    void WaitForFonts();

    // The window's application object exists: `work` runs on the warm-up thread after the rest.
    // Work never handed over, or handed to a warm-up without a window, is simply not done.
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
