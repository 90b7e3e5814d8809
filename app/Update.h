#pragma once

// The update mode: the downloaded program, started with "/Update", copies itself over the
// program file of every copy that closed for the update and starts each copy again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/UserStore.h"

namespace kestrova {

inline constexpr int kReplaceAttempts = 3;
inline constexpr int kReplaceAttemptWaitMs = 500;
// How long the installer waits for the closing copies to stop listening, and for each recorded
// process to end, before it goes ahead with whatever it can.
inline constexpr int kCopiesClosingWaitMs = 20000;
inline constexpr int kProcessEndWaitMs = 10000;
inline constexpr int kPollMs = 100;

// One copy that closed for the update.
struct InstanceRecord {
    std::string name;          // "PID%x"
    std::string programPath;   // from Instances
    std::string argumentText;  // from CmdLines; empty when there was none
    uint32_t processId = 0;    // from the name; 0 when it is not "PID" and hex digits

    bool operator==(const InstanceRecord&) const = default;
};

struct UpdatePlan {
    std::vector<std::string> targets;       // distinct program paths, exact text
    std::vector<InstanceRecord> instances;  // in ascending order of the name

    bool operator==(const UpdatePlan&) const = default;
};

// "PID%x" back to the process id.
std::optional<uint32_t> ParseInstanceName(std::string_view name);

// The records read from Instances and CmdLines; values that are not text are skipped, a
// CmdLines entry is matched to its instance by name without regard to case.
UpdatePlan PlanUpdate(const std::vector<CUserValue>& instances,
                      const std::vector<CUserValue>& commandLines);

// A recorded argument text goes back as one argument, so that joining the new process's
// arguments gives the same text; an empty text gives no argument at all.
std::vector<std::string> RestartArguments(const std::string& argumentText);

// A recorded program path is used only when it is absolute and plain: no empty, "." or ".."
// level and no trailing slash.
bool IsUsableProgramPath(std::string_view path);

// What the update mode does to the system; tests put a fake in its place.
class IUpdateSystem {
public:
    virtual ~IUpdateSystem() = default;
    virtual void Sleep(int ms) = 0;
    // The recorded process still runs `programPath`; an id now held by another program is not.
    virtual bool RunningCopy(uint32_t processId, const std::string& programPath) = 0;
    virtual size_t ListeningInstances() = 0;
    // An existing regular file, not a link.
    virtual bool IsRegularFile(const std::string& path) = 0;
    virtual bool SameFile(const std::string& a, const std::string& b) = 0;
    // Replaces `target` by a copy of `source` in one step (never a moment without a file).
    virtual int ReplaceWithCopy(const std::string& target, const std::string& source) = 0;
    virtual int Start(const std::string& program, const std::vector<std::string>& arguments) = 0;
    virtual int Remove(const std::string& path) = 0;
    virtual void RemoveFolderIfEmpty(const std::string& path) = 0;
};

struct UpdateModeSettings {
    std::string storeRoot;      // the per-user store
    std::string programPath;    // the running (downloaded) program file
    std::string runtimeFolder;  // where downloads are kept
};

struct UpdateModeReport {
    std::vector<std::string> replaced;  // targets now holding the new program
    std::vector<std::string> kept;      // targets left as they were
    std::vector<InstanceRecord> started;
    bool removedDownload = false;
};

UpdateModeReport RunUpdateMode(IUpdateSystem& system, const UpdateModeSettings& settings);

// The update mode on this system, for this user.
void RunUpdateMode();

// RecordInstanceForUpdate for this process, at most once however often it is called: the
// instance channel records before it answers, and the entry point again after the window ends.
void RecordInstanceForUpdateOnce(const std::string& argumentText);

}  // namespace kestrova
