#pragma once

// Where the running program answers on the session bus; kestrova-ctl uses the same names.

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace kestrova {
inline constexpr const char* kBusServiceName = "org.kestrova.Kestrova";
inline constexpr const char* kBusObjectPath = "/org/kestrova/Kestrova";
inline constexpr const char* kBusInterface = "org.kestrova.Kestrova1";

// A session bus is named or at its usual place. Qt would start one of its own through
// dbus-launch otherwise, and a program that outlives its session must not leave one behind.
inline bool SessionBusExists() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + "/bus").exists();
}
}  // namespace kestrova
