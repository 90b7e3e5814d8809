#include "app/WarmUp.h"

#include <fontconfig/fontconfig.h>

#include "platform/Secret.h"

namespace kestrova {

CStartUpWarmUp::CStartUpWarmUp(bool fonts)
    : fonts_(fontsReady_.get_future()), thread_([this, fonts] {
          if (fonts) FcInit();
          fontsReady_.set_value();
          PrepareSecrets();
      }) {}

CStartUpWarmUp::~CStartUpWarmUp() {
    thread_.join();
}

void CStartUpWarmUp::WaitForFonts() {
    if (fonts_.valid()) fonts_.wait();
}

}  // namespace kestrova
