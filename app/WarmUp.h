#pragma once

#include <future>
#include <thread>

namespace kestrova {

// Start-up work that needs no particular thread, done on one of its own while the main thread
// builds the window: loading the font configuration the window's first text needs, then readying
// the cipher the stored password is read with. Joined when it goes.
class CStartUpWarmUp final {
public:
    explicit CStartUpWarmUp(bool fonts);
    ~CStartUpWarmUp();
    CStartUpWarmUp(const CStartUpWarmUp&) = delete;
    CStartUpWarmUp& operator=(const CStartUpWarmUp&) = delete;

    // Called before the first text is measured: the font library loads its configuration in
    // every thread that asks before one has it, so waiting for this one beats starting over.
    void WaitForFonts();

private:
    std::promise<void> fontsReady_;
    std::future<void> fonts_;
    std::thread thread_;
};

}  // namespace kestrova
