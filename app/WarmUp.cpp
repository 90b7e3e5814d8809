/*
 * Runs start-up work beside the main thread. With a window, the constructor's thread loads the
 * fonts, then sleeps until ApplicationReady hands it work or Finish ends the wait;
 * ApplicationReady also starts the cipher thread. The mutex guards both flags and the work handed
 * over.
 */
#include "app/WarmUp.h"

#include <fontconfig/fontconfig.h>

#include "platform/Processes.h"
#include "platform/Secret.h"

namespace kestrova {

CStartUpWarmUp::CStartUpWarmUp(bool window)
    : window_(window), fonts_(fontsReady_.get_future()), thread_([this, window] {
          if (!window) {
              fontsReady_.set_value();
              PrepareSecrets();
              return;
          }
          FcInit();
          fontsReady_.set_value();
          std::function<void()> work;
          {
              std::unique_lock lock(mutex_);
              // Work handed over before Finish still runs, and Finish waits for it; woken by
              // ending_ alone, the thread finds an empty function and ends.
              changed_.wait(lock, [this] { return handedOver_ || ending_; });
              work = std::move(afterApplication_);
          }
          if (work) work();
      }) {
    KeepOffCallersProcessor(thread_);
}

CStartUpWarmUp::~CStartUpWarmUp() {
    Finish();
}

void CStartUpWarmUp::Finish() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (cipher_.joinable()) cipher_.join();
}

void CStartUpWarmUp::WaitForFonts() {
    if (fonts_.valid()) fonts_.wait();
}

void CStartUpWarmUp::ApplicationReady(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // A second call must stop here: assigning to cipher_ while it is joinable would terminate
        // the program.
        if (!window_ || handedOver_ || ending_) return;
        afterApplication_ = std::move(work);
        handedOver_ = true;
        // Not before: opening the crypto library holds the loader's lock, which the
        // application object's plugins wait for.
        cipher_ = std::thread([] { PrepareSecrets(); });
    }
    KeepOffCallersProcessor(cipher_);
    changed_.notify_all();
}

}  // namespace kestrova
