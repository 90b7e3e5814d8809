#pragma once

// What the main window's tests and benchmarks share: a private set of XDG folders and a
// simulator folder, the demo files, waits on the event loop, and a silent sound player.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/Sound.h"
#include "store/UserStore.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/TestFiles.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {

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

class CCountingSound final : public ISoundPlayer {
public:
    void Play(const std::string& sound, int, bool) override { played.push_back(sound); }
    void Stop() override { ++stops; }
    std::vector<std::string> played;
    int stops = 0;
};

// A window on `dataPath` and the simulated sticks of `env`, without hot-plug, with a counting
// sound player and the seams above.
MainDlgOptions QuietWindowOptions(const QString& dataPath, const CPrivateEnvironment& env);

}  // namespace kestrova::test
