#pragma once

// What the main window's tests and benchmarks share: a private set of XDG folders and a
// simulator folder, the demo files, waits on the event loop, and a silent sound player.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/Sound.h"
#include "store/IniFile.h"
#include "store/UserStore.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {

inline constexpr int kWaitMs = 20000;  // only failures take this long

// A temporary folder holding the run's own runtime (0700), config, data and simulator folders.
class CPrivateEnvironment {
public:
    CPrivateEnvironment();
    bool IsValid() const { return valid_; }
    // Points XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME and KESTROVA_SIM_DIR of this
    // process at the folders.
    void Apply() const;
    // The same for a child process, on the offscreen platform.
    QProcessEnvironment ChildEnvironment() const;

    QString Root() const { return root_.path(); }
    QString RuntimeDir() const { return Root() + "/run"; }
    QString ConfigDir() const { return Root() + "/config"; }
    QString DataDir() const { return Root() + "/data"; }
    QString SimDir() const { return Root() + "/sim"; }
    QString FilePath(const QString& name) const { return Root() + "/" + name; }

private:
    QTemporaryDir root_;
    bool valid_ = false;
};

// A file of the source tree (KESTROVA_SOURCE_DIR, else the tree this was built from).
QString SourcePath(const QString& relative);
QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& bytes);
// The demo data file, offline: its account section says not to connect.
bool CopyDemoData(const QString& to);
QByteArray DemoScenario();
CIniFile LoadIni(const QString& path);

// Runs the event loop until `done` holds; false when the wait ran out.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs);

// A data file that says not to use the online service and has nothing else, so no account
// question holds up a start on an otherwise fresh file.
bool WriteOfflineDataFile(const QString& path);

// While it lives, cancels every modal dialog but those `keep` names (the main window run with
// exec): an account question on a fresh data file, say. Message boxes are recorded apart, as
// no test expects one.
class CModalCloser {
public:
    explicit CModalCloser(std::function<bool(const QWidget*)> keep);
    ~CModalCloser();
    QStringList cancelled;     // window titles
    QStringList messageBoxes;  // their texts

private:
    QTimer timer_;
};

// A window under test neither installs a launcher when "Open Automatically" is ticked (that
// would copy and start the test program) nor asks the service for a new version.
inline void UseTestSeams(MainDlgOptions& options) {
    options.applyAutoOpen = [](CUserStore& settings, bool on) {
        settings.SetDword("autoOpen", on ? 1 : 0);
    };
    options.checkVersionAtStart = false;
}

// A data file with `count` tags, slave ids 0.., under the demo's master id.
std::string DataFileWithTags(int count, int tagType);

class CCountingSound final : public ISoundPlayer {
public:
    void Play(const std::string& sound, int, bool) override { played.push_back(sound); }
    void Stop() override { ++stops; }
    std::vector<std::string> played;
    int stops = 0;
};

}  // namespace kestrova::test
