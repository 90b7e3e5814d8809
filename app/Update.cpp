/*
 * Puts the running program's file in place of the program files that closing copies have recorded,
 * then starts those copies again. PlanUpdate joins the two stored lists into restart records and a
 * list of distinct files; RunUpdateMode waits for the copies to close, replaces the files, starts
 * the records and last removes its own download. The order matters: a file is replaced only when
 * its recorded processes are no longer seen running, and the download is the source of the copies.
 * Waiting, starting and file changes go through IUpdateSystem, so the sequence does not depend on
 * the real system.
 */
#include "app/Update.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/Modes.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/UpdateSupport.h"

namespace kestrova {

namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay intact.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// Waits in steps of kPollMs while `busy` holds, for at most `limitMs`.
template <typename Busy>
void WaitWhile(IUpdateSystem& system, int limitMs, Busy busy) {
    // The condition is tested before the first sleep, so nothing is lost when it is already false.
    // Only the sleeps count towards the limit, and the caller is not told whether the wait ended
    // by timeout.
    for (int waited = 0; waited < limitMs && busy(); waited += kPollMs) system.Sleep(kPollMs);
}

class CRealUpdateSystem final : public IUpdateSystem {
public:
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool RunningCopy(uint32_t processId, const std::string& programPath) override {
        return IsRunningCopy(processId, programPath);
    }
    size_t ListeningInstances() override {
        return CountListeningInstances(InstanceChannelFolder(false));
    }
    bool IsRegularFile(const std::string& path) override {
        std::error_code error;
        // symlink_status does not follow links, so a symbolic link is no regular file here and
        // RunUpdateMode leaves it alone. A path that cannot be examined gives false as well.
        return fs::is_regular_file(fs::symlink_status(path, error));
    }
    bool SameFile(const std::string& a, const std::string& b) override {
        return a == b || IsSameFile(a, b);
    }
    int ReplaceWithCopy(const std::string& target, const std::string& source) override {
        // Mind the order: the interface names the target first, CopyProgramFile the source.
        return CopyProgramFile(source, target);
    }
    int Start(const std::string& program, const std::vector<std::string>& arguments) override {
        return StartDetachedProgram(program, arguments);
    }
    int Remove(const std::string& path) override { return RemoveFile(path); }
    void RemoveFolderIfEmpty(const std::string& path) override {
        std::error_code error;
        // A file that appears after the check is not lost, because fs::remove fails on a folder
        // that is not empty.
        if (fs::is_empty(path, error) && !error) fs::remove(path, error);
    }
};

}  // namespace

// Accepts "PID" and one to eight hex digits, so the value cannot overflow 32 bits. "PID1a" gives
// 1, then 1 * 16 + 10 = 26. The prefix must be in capitals, the digits may be in either case.
std::optional<uint32_t> ParseInstanceName(std::string_view name) {
    if (name.size() < 4 || name.size() > 11 || name.substr(0, 3) != "PID") return std::nullopt;
    uint32_t value = 0;
    for (char c : name.substr(3)) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// Matches the lists by name without regard to case; of several command lines with one name the
// first counts. An instance without a command line restarts with no arguments. Two copies of one
// program give two instances but a single target, so its file is replaced once.
UpdatePlan PlanUpdate(const std::vector<CUserValue>& instances,
                      const std::vector<CUserValue>& commandLines) {
    std::map<std::string, std::string> arguments;  // by lower-case name
    for (const CUserValue& value : commandLines) {
        if (value.type == CUserValueType::String)
            arguments.emplace(LowerName(value.name), value.text);
    }
    UpdatePlan plan;
    std::set<std::string> targets;
    for (const CUserValue& value : instances) {
        if (value.type != CUserValueType::String) continue;
        InstanceRecord record;
        record.name = value.name;
        record.programPath = value.text;
        if (auto found = arguments.find(LowerName(value.name)); found != arguments.end())
            record.argumentText = found->second;
        // Zero marks a name without a readable process id: such a copy is started again, but
        // nobody waits for its process to end.
        record.processId = ParseInstanceName(value.name).value_or(0);
        if (targets.insert(value.text).second) plan.targets.push_back(value.text);
        plan.instances.push_back(std::move(record));
    }
    // Makes the start order independent of the store's order. Names compare as text, so "PID10"
    // comes before "PID2".
    std::sort(plan.instances.begin(), plan.instances.end(),
              [](const InstanceRecord& a, const InstanceRecord& b) { return a.name < b.name; });
    return plan;
}

// The text stays one argument, blanks included; splitting it would lose repeated blanks in a data
// path when the new copy joins its arguments again.
std::vector<std::string> RestartArguments(const std::string& argumentText) {
    if (argumentText.empty()) return {};
    return {argumentText};
}

// Accepts only absolute paths that name something below the root, with no empty, "." or ".."
// level: "/opt/k" passes, while "/opt//k", "/opt/../k" and "/opt/k/" do not. A NUL is refused
// because a C string would end there and name another file.
bool IsUsableProgramPath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.size() > 4095)
        return false;
    if (path.find('\0') != std::string_view::npos) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view level = path.substr(start, end - start);
        if (level.empty() || level == "." || level == "..") return false;
        start = end + 1;
    }
    return true;
}

UpdateModeReport RunUpdateMode(IUpdateSystem& system, const UpdateModeSettings& settings) {
    UpdateModeReport report;
    // The copies record themselves before they answer the closing command; once none listens
    // any more, every record is in place.
    WaitWhile(system, kCopiesClosingWaitMs, [&] { return system.ListeningInstances() > 0; });

    // Read before any copy is started, so what a restarted copy records later cannot enter this
    // plan.
    std::vector<CUserValue> instances = CUserStore("Instances", settings.storeRoot).TakeAllValues();
    std::vector<CUserValue> commandLines =
        CUserStore("CmdLines", settings.storeRoot).TakeAllValues();
    UpdatePlan plan = PlanUpdate(instances, commandLines);
    const std::string& self = settings.programPath;

    for (const std::string& target : plan.targets) {
        // The path check comes first, so unusable text does not reach the file system. The
        // program's own file is left out as well, since it is the source of the copy.
        if (!IsUsableProgramPath(target) || !system.IsRegularFile(target) ||
            system.SameFile(target, self) || self.empty()) {
            DebugLog("Update: %s left as it is\n", target.c_str());
            report.kept.push_back(target);
            continue;
        }
        std::vector<uint32_t> processes;
        for (const InstanceRecord& record : plan.instances) {
            if (record.programPath == target && record.processId)
                processes.push_back(record.processId);
        }
        auto anyRunning = [&] {
            return std::any_of(processes.begin(), processes.end(),
                               [&](uint32_t pid) { return system.RunningCopy(pid, target); });
        };
        // A running program file could be replaced here, but the copy still running from it
        // would then race its own restart for the stick and the data file.
        WaitWhile(system, kProcessEndWaitMs, anyRunning);
        bool replaced = false;
        for (int attempt = 0; attempt < kReplaceAttempts && !replaced; ++attempt) {
            // The pause comes before each try, the first one included. A copy still running uses
            // up the attempt, so the loop ends after kReplaceAttempts even if the process stays;
            // the file is then kept.
            system.Sleep(kReplaceAttemptWaitMs);
            if (anyRunning()) continue;
            int error = system.ReplaceWithCopy(target, self);
            replaced = error == 0;
            if (!replaced) DebugLog("Update: cannot replace %s: %d\n", target.c_str(), error);
        }
        (replaced ? report.replaced : report.kept).push_back(target);
    }

    bool runsFromSelf = false;
    // Copies whose file was kept are started too, so a failed replacement still gives the user a
    // running program.
    for (const InstanceRecord& record : plan.instances) {
        if (!IsUsableProgramPath(record.programPath)) continue;
        if (int error = system.Start(record.programPath, RestartArguments(record.argumentText))) {
            DebugLog("Update: cannot start %s: %d\n", record.programPath.c_str(), error);
            continue;
        }
        // A copy started from this very file needs it, so the removal below must not happen.
        if (system.SameFile(record.programPath, self)) runsFromSelf = true;
        report.started.push_back(record);
    }

    // Only a download of ours is removed: an update mode started by hand on an installed
    // program must not delete it.
    if (!runsFromSelf && IsDownloadedUpdate(self, settings.runtimeFolder) &&
        system.Remove(self) == 0) {
        report.removedDownload = true;
        // Only after the file is gone can its folder be empty.
        system.RemoveFolderIfEmpty(fs::path(self).parent_path().string());
    }
    return report;
}

// Fills in the real system and this user's paths; the report is not used.
void RunUpdateMode() {
    CRealUpdateSystem system;
    UpdateModeSettings settings;
    settings.storeRoot = CUserStore::DefaultRoot();
    settings.programPath = ProgramPath();
    settings.runtimeFolder = PrivateRuntimeDir();
    RunUpdateMode(system, settings);
}

// The exchange lets one caller through, even with several threads. Later calls do nothing, so the
// first argument text stands, and a failed write is not tried again.
void RecordInstanceForUpdateOnce(const std::string& argumentText) {
    static std::atomic<bool> recorded{false};
    if (recorded.exchange(true)) return;
    RecordInstanceForUpdate(argumentText);
}

}  // namespace kestrova
