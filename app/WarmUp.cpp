#include "app/WarmUp.h"

#include <fontconfig/fontconfig.h>

#include "platform/Secret.h"

namespace kestrova {

CStartUpWarmUp::CStartUpWarmUp(bool window)
    : fonts_(fontsReady_.get_future()), thread_([this, window] {
          if (window) FcInit();
          fontsReady_.set_value();
          PrepareSecrets();
          if (!window) return;
          std::function<void()> work;
          {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [this] { return handedOver_ || ending_; });
              work = std::move(afterApplication_);
          }
          if (work) work();
      }) {}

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
}

void CStartUpWarmUp::WaitForFonts() {
    if (fonts_.valid()) fonts_.wait();
}

void CStartUpWarmUp::ApplicationReady(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (handedOver_ || ending_) return;
        afterApplication_ = std::move(work);
        handedOver_ = true;
    }
    changed_.notify_all();
}

}  // namespace kestrova
