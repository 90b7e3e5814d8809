#pragma once

#include <thread>

namespace kestrova {

// Start-up work that needs no particular thread, done on one of its own while the main thread
// builds the window: readying the cipher the stored password is read with and, for a window,
// loading the font configuration its first text waits for. Joined when it goes.
class CStartUpWarmUp final {
public:
    explicit CStartUpWarmUp(bool fonts);
    ~CStartUpWarmUp();
    CStartUpWarmUp(const CStartUpWarmUp&) = delete;
    CStartUpWarmUp& operator=(const CStartUpWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace kestrova
