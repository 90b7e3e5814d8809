#include "app/WarmUp.h"

#include <fontconfig/fontconfig.h>

#include "platform/Secret.h"

namespace kestrova {

CStartUpWarmUp::CStartUpWarmUp(bool fonts)
    : thread_([fonts] {
          // The library makes one configuration however many threads ask for it at once.
          if (fonts) FcInit();
          PrepareSecrets();
      }) {}

CStartUpWarmUp::~CStartUpWarmUp() {
    thread_.join();
}

}  // namespace kestrova
