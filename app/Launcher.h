#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "platform/Volumes.h"

class QObject;
class QEventLoop;

namespace kestrova {

class CUserStore;

inline constexpr const char* kLauncherVolumeLabel = "Kestrova";
inline constexpr const char* kVolumeDataFileName = "Kestrova.exe.data";

// The data file at a volume's root.
std::string VolumeDataPath(const std::string& root);

struct ArrivalDecision {
    enum class Action {
        kNothing,      // no settings, no "autoOpen" number, or no labelled volume
        kEndLauncher,  // the option is off: the launcher ends with 0
        kStart,        // start the program on dataPath
    };
    Action action = Action::kNothing;
    std::string dataPath;
};
// The check of one arrival: the first volume labelled exactly "Kestrova" wins.
ArrivalDecision DecideOnArrival(const CUserStore& settings, const std::vector<CVolume>& volumes);

struct LauncherOptions {
    std::unique_ptr<IVolumeWatcher> volumes;  // null: nothing arrives, the launcher just waits
    std::string storeRoot;                    // the per-user store holding "autoOpen"
    std::string programPath;                  // started on a labelled volume's data file
    ProgramStarter start = StartDetachedProgram;

    // CreateVolumeWatcher(), the user's store, ProgramPath().
    static LauncherOptions ForThisProcess();
};

// The hidden launcher: no window, an event loop that waits for volumes to arrive and starts the
// program with "/Data" and the data file of each volume labelled "Kestrova". Lives on the
// thread that runs Exec(); needs a QCoreApplication (or QApplication).
class CLauncher final {
public:
    explicit CLauncher(LauncherOptions options);
    ~CLauncher();
    CLauncher(const CLauncher&) = delete;
    CLauncher& operator=(const CLauncher&) = delete;

    // Runs until the launcher ends and returns its end code: 0 (closed, or the option was found
    // off), 1108 (closed for an update). Returns at once when it has already ended.
    int Exec();

    // One arrival, as the watcher reports it.
    void HandleArrival(const std::vector<CVolume>& volumes);
    // The update's close request (1108 from the instance listener).
    void CloseForUpdate();
    // A close request: termination signal, end of session.
    void Close();

    bool HasEnded() const { return ended_; }
    int EndCode() const { return endCode_; }
    bool WatchesVolumes() const { return options_.volumes != nullptr; }
    // Lives as long as the launcher: a context for connections made to it.
    QObject* Context() const { return context_.get(); }

private:
    void End(int code);
    void DrainVolumes();

    LauncherOptions options_;
    std::unique_ptr<QObject> context_;
    QEventLoop* loop_ = nullptr;
    bool ended_ = false;
    int endCode_ = 0;
};

// Launcher mode as the entry point runs it: makes the QCoreApplication unless one exists, lets
// termination signals close the launcher, calls `wire` (to connect the instance listener's
// close-for-update to CloseForUpdate) and returns the end code of Exec().
int RunLauncherProcess(int& argc, char** argv, const std::function<void(CLauncher&)>& wire = {});

}  // namespace kestrova
