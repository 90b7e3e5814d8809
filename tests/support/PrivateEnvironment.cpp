#include "tests/support/PrivateEnvironment.h"

#include <QDir>
#include <QFile>

namespace kestrova::test {
namespace {

// Nothing listens on the discard port of loopback: a request fails at once and never leaves
// the machine.
constexpr const char* kUnreachableService = "http://127.0.0.1:9";

}  // namespace

CPrivateEnvironment::CPrivateEnvironment() {
    if (!root_.isValid()) return;
    QDir root(root_.path());
    valid_ =
        root.mkpath("run") && root.mkpath("config") && root.mkpath("data") && root.mkpath("sim") &&
        QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void CPrivateEnvironment::Apply() const {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeDir()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigDir()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(DataDir()));
    qputenv("KESTROVA_SIM_DIR", QFile::encodeName(SimDir()));
    qputenv("KESTROVA_SERVICE_URL", kUnreachableService);
}

QProcessEnvironment CPrivateEnvironment::ChildEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", RuntimeDir());
    environment.insert("XDG_CONFIG_HOME", ConfigDir());
    environment.insert("XDG_DATA_HOME", DataDir());
    environment.insert("KESTROVA_SIM_DIR", SimDir());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("KESTROVA_SERVICE_URL", kUnreachableService);
    // A program under test never claims the user's own session bus; tests that need a bus
    // start one of their own.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    return environment;
}

}  // namespace kestrova::test
