/*
 * Switches automatic opening on or off for the user. ApplyAutoOpen stores the choice first, then
 * probes the launcher's lock, refreshes the launcher copy, starts it and points the autostart
 * entry at it; switching off only stores the choice and removes the entry. Errors are kept in the
 * outcome, and a failed copy does not stop the start or the entry from being tried.
 */
#include "app/AutoOpen.h"

#include <cerrno>
#include <cstring>

#include "app/Modes.h"
#include "platform/Autostart.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "store/UserStore.h"

namespace kestrova {

AutoOpenPaths AutoOpenPaths::ForThisProcess() {
    AutoOpenPaths paths;
    paths.programPath = ProgramPath();
    paths.copyPath = LauncherCopyPath(DataHome(), paths.programPath);
    paths.entryPath = AutostartEntryPath(ConfigHome());
    paths.lockPath = LauncherLockPath();
    return paths;
}

// With "/home/u/share//" and "/opt/k/kestrova" the result is "/home/u/share/Dunmarrow/kestrova". A
// folder of "/" keeps its slash and gives "/Dunmarrow/kestrova".
std::string LauncherCopyPath(const std::string& dataHome, const std::string& programPath) {
    std::string folder = dataHome;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t slash = programPath.rfind('/');
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    if (folder.empty() || name.empty()) return {};
    if (folder != "/") folder += '/';
    return folder + "Dunmarrow/" + name;
}

AutoOpenOutcome ApplyAutoOpen(CUserStore& settings, bool on, const AutoOpenPaths& paths,
                              const ProgramStarter& start) {
    AutoOpenOutcome outcome;
    settings.SetDword("autoOpen", on ? 1 : 0);
    if (!on) {
        outcome.entryError = RemoveAutostartEntry(paths.entryPath);
        return outcome;
    }

    if (!paths.lockPath.empty()) {
        int error = 0;
        // The lock is tried only to learn whether a launcher holds it: EWOULDBLOCK means yes,
        // while another error counts as no launcher. The probe must go out of scope before the
        // start below, because a launcher that cannot take this lock ends at once.
        CFileLock probe = CFileLock::TryAcquire(paths.lockPath, &error);
        outcome.launcherRunning = !probe.IsLocked() && error == EWOULDBLOCK;
    }
    if (paths.copyPath.empty()) {
        DebugLog("No folder for the launcher copy\n");
        return outcome;
    }
    if (!outcome.launcherRunning) {
        // Started by the launcher, we run from the copy itself: nothing to refresh.
        if (!IsSameFile(paths.programPath, paths.copyPath)) {
            std::string folder = paths.copyPath.substr(0, paths.copyPath.rfind('/'));
            outcome.copyError = MakeFolders(folder, 0700);
            if (outcome.copyError == 0)
                outcome.copyError = CopyProgramFile(paths.programPath, paths.copyPath);
            if (outcome.copyError != 0)
                DebugLog("Launcher copy to %s failed: %s\n", paths.copyPath.c_str(),
                         std::strerror(outcome.copyError));
        }
        // Tried even after a failed copy, since an earlier copy may still be in place. An empty
        // starter is reported as ENOSYS.
        outcome.startError = start ? start(paths.copyPath, {"/Launcher"}) : ENOSYS;
        if (outcome.startError != 0)
            DebugLog("Launcher start failed: %s\n", std::strerror(outcome.startError));
    }
    outcome.entryError = WriteAutostartEntry(paths.entryPath, paths.copyPath);
    return outcome;
}

}  // namespace kestrova
