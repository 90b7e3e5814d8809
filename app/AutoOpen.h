#pragma once

#include <string>

#include "platform/Processes.h"

namespace kestrova {

class CUserStore;

// Where "Open Automatically" puts things for this user.
struct AutoOpenPaths {
    std::string programPath;  // the running program file
    std::string copyPath;     // the launcher copy
    std::string entryPath;    // the autostart entry
    std::string lockPath;     // the running launcher's lock

    // ProgramPath(), the copy in $XDG_DATA_HOME/Dunmarrow/, the entry in
    // $XDG_CONFIG_HOME/autostart/, LauncherLockPath(). Unknown folders leave paths empty.
    static AutoOpenPaths ForThisProcess();
};

// `dataHome` (trailing slashes removed) + "/Dunmarrow/" + the file name of `programPath`;
// empty when either is empty or the program path names no file.
std::string LauncherCopyPath(const std::string& dataHome, const std::string& programPath);

// What turning the option on did, for traces and tests; every failure is otherwise ignored.
struct AutoOpenOutcome {
    bool launcherRunning = false;  // so nothing was copied or started
    int copyError = -1;            // -1: no copy made (a launcher runs, or the program is the copy)
    int startError = -1;           // -1: not started
    int entryError = 0;            // writing or removing the autostart entry
};

// The "Open Automatically" box: writes "autoOpen" (1 or 0) to `settings`. On: unless a launcher
// runs, refreshes the launcher copy and starts it with "/Launcher"; then writes the autostart
// entry. Off: removes the entry; a running launcher ends itself at the next volume arrival.
AutoOpenOutcome ApplyAutoOpen(CUserStore& settings, bool on,
                              const AutoOpenPaths& paths = AutoOpenPaths::ForThisProcess(),
                              const ProgramStarter& start = StartDetachedProgram);

}  // namespace kestrova
