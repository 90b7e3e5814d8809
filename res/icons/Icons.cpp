#include "res/icons/Icons.h"

#include <mutex>

static void InitKestrovaIconResources() {
    Q_INIT_RESOURCE(kestrova_icons);
}

namespace kestrova {

QString IconPath(const char* fileName) {
    static std::once_flag once;
    std::call_once(once, InitKestrovaIconResources);
    return QStringLiteral(":/icons/") + QString::fromLatin1(fileName);
}

QIcon ProgramIcon() {
    return QIcon(IconPath("kestrova.svg"));
}

}  // namespace kestrova
