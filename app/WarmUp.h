#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kestrova {

// Start-up work that needs no particular thread, done beside the main thread while it builds the
// window: loading the font configuration the window's first text needs, then whatever needs the
// application object; from then on the cipher the stored password is read with is readied on a
// second thread, so neither waits for the other. Without a window only the cipher is readied,
// and the thread ends by itself. Both keep off the processor the main thread is on at the time,
// where there is another: sharing it, either one waits out the other's turns. Joined when it goes.
class CStartUpWarmUp final {
public:
    explicit CStartUpWarmUp(bool window);
    ~CStartUpWarmUp();
    CStartUpWarmUp(const CStartUpWarmUp&) = delete;
    CStartUpWarmUp& operator=(const CStartUpWarmUp&) = delete;

    // Called before the first text is measured: the font library loads its configuration in
    // every thread that asks before one has it, so waiting for this one beats starting over.
    void WaitForFonts();

    // The window's application object exists: `work` runs on the warm-up thread once the font
    // configuration is loaded, and the cipher starts being readied.
    // Work never handed over, or handed to a warm-up without a window, is simply not done.
    void ApplicationReady(std::function<void()> work);

    // Waits for both threads to end; called before the application object goes.
    void Finish();

private:
    const bool window_;
    std::promise<void> fontsReady_;
    std::future<void> fonts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> afterApplication_;
    bool handedOver_ = false;
    bool ending_ = false;
    std::thread thread_;
    std::thread cipher_;
};

}  // namespace kestrova
