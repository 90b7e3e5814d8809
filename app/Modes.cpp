/*
 * Runs the hook that belongs to the chosen mode and turns its result into the exit code. When the
 * normal or launcher hook ends with 1108, the process first stores its program path and argument
 * text, from which the update mode later restarts it.
 */
#include "app/Modes.h"

#include <cstdio>

#include "app/Update.h"
#include "platform/Files.h"
#include "store/UserStore.h"

namespace kestrova {

// An empty result means there is no place for a lock; RunMode then ends the launcher without
// running it.
std::string LauncherLockPath() {
    std::string folder = PrivateRuntimeDir();
    return folder.empty() ? std::string() : folder + "/" + kLauncherLockName + ".lock";
}

void RecordInstanceForUpdate(const std::string& storeRoot, uint32_t processId,
                             const std::string& programPath, const std::string& argumentText) {
    // Three letters, up to eight hex digits and the terminator fit easily. Process 4660 becomes
    // "PID1234", which ParseInstanceName reads back.
    char name[32];
    std::snprintf(name, sizeof name, "PID%x", processId);
    // Failures only mean the update will not restart this copy.
    CUserStore instances("Instances", storeRoot);
    instances.SetString(name, programPath);
    CUserStore commandLines("CmdLines", storeRoot);
    commandLines.SetString(name, argumentText);
}

void RecordInstanceForUpdate(const std::string& argumentText) {
    RecordInstanceForUpdate(CUserStore::DefaultRoot(), ProcessId(), ProgramPath(), argumentText);
}

int RunMode(const CommandLine& commandLine, const std::string& argumentText,
            const ModeHooks& hooks) {
    switch (commandLine.mode) {
        case RunMode::Normal: {
            int code = hooks.runNormal ? hooks.runNormal(commandLine.dataPath) : 0;
            if (code == kEndCodeCloseForUpdate) RecordInstanceForUpdateOnce(argumentText);
            return code;
        }
        case RunMode::Launcher: {
            std::string path = LauncherLockPath();
            if (path.empty()) return 0;
            // One launcher per user: a second one ends at once.
            CFileLock lock = CFileLock::TryAcquire(path);
            if (!lock.IsLocked()) return 0;
            // The lock object lives to the end of this block, so it covers the launcher's whole
            // run and the recording after it.
            int code = hooks.runLauncher ? hooks.runLauncher() : 0;
            if (code == kEndCodeCloseForUpdate) RecordInstanceForUpdateOnce(argumentText);
            return 0;
        }
        case RunMode::Update:
            if (hooks.runUpdate) hooks.runUpdate();
            return 0;
    }
    return 0;
}

}  // namespace kestrova
