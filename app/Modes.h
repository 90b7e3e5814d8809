#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/CommandLine.h"

namespace kestrova {

inline constexpr int kEndCodeCloseForUpdate = 1108;  // ID_CLOSE_FOR_UPDATE
inline constexpr const char* kLauncherLockName = "KestrovaLauncher";

// What each mode runs; an empty function does nothing and ends with 0.
struct ModeHooks {
    std::function<int(const std::string& dataPath)> runNormal;  // the main window's end code
    std::function<int()> runLauncher;                           // the launcher window's end code
    std::function<void()> runUpdate;
};

// Runs the mode of the command line and returns the process exit code: the main window's end
// code in normal mode, 0 otherwise. A window that ends with 1108 is recorded for the update.
int RunMode(const CommandLine& commandLine, const std::string& argumentText,
            const ModeHooks& hooks);

// Where the launcher's single-instance lock lives (the private runtime folder).
std::string LauncherLockPath();

// Writes "PID%x" = program path under Instances and = argument text under CmdLines of the
// per-user store at `storeRoot`.
void RecordInstanceForUpdate(const std::string& storeRoot, uint32_t processId,
                             const std::string& programPath, const std::string& argumentText);
// The same for this process, in the user's own store.
void RecordInstanceForUpdate(const std::string& argumentText);

}  // namespace kestrova
