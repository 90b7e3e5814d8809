/*
 * Finds copies of a data file that earlier runs left behind, and clears away what no run needs any
 * more. The state lives on disk: a copy counts as kept when a marker file beside it, named after
 * the copy plus a suffix, records the data file and the reason. WriteKeptMarker creates that
 * pairing, and FindKeptCopies reads it back to list the copies of one data file. RemoveLeftovers
 * deletes working copies without a marker, markers without a copy and orphaned temporary files.
 * Both scans ask isRunning about the process id in a file name before they touch a live run's
 * files.
 */
#include "store/KeptData.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/DebugLog.h"
#include "platform/Files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxMarkerBytes = 16384;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first: with a shorter text the subtraction would wrap and substr would
// throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The process id in "KestrovaDataCache_PID<hex>.data"; nothing for any other name.
std::optional<uint32_t> WorkingCopyProcess(std::string_view name) {
    const std::string_view prefix = kWorkingCopyPrefix;
    const std::string_view end = ".data";
    if (!StartsWith(name, prefix) || !EndsWith(name, end)) return std::nullopt;
    // "KestrovaDataCache_PID1A4.data" passes "1A4" on to ParseHexId.
    return ParseHexId(name.substr(prefix.size(), name.size() - prefix.size() - end.size()));
}

bool IsKeptCopyName(std::string_view name) {
    return StartsWith(name, kKeptCopyPrefix) && EndsWith(name, ".data");
}

// The marker's data file and reason, separated by a zero byte (no path holds one).
std::optional<CKeptCopy> ReadMarker(const std::string& copyPath) {
    std::string text;
    if (ReadWholeFile(copyPath + kKeptMarkerSuffix, text, {.maxBytes = kMaxMarkerBytes}) != 0)
        return std::nullopt;
    // The first zero byte splits the text, so "/d/a.data", zero, "disk full" gives that path and
    // that reason. A zero at position 0 means an empty path and is refused; one at the very end
    // just gives an empty reason.
    const size_t zero = text.find('\0');
    if (zero == std::string::npos || zero == 0) return std::nullopt;
    CKeptCopy copy;
    copy.path = copyPath;
    copy.dataFilePath = text.substr(0, zero);
    copy.reason = text.substr(zero + 1);
    return copy;
}

// The name a temporary file of ReplaceFileAtomically stands for: ".NAME.<id>.tmp" gives NAME.
std::string TempTargetName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || !EndsWith(name, ".tmp")) return {};
    // Drops the leading dot and the four characters of ".tmp": ".a.data.1f.tmp" becomes
    // "a.data.1f", and cutting at the last dot leaves "a.data". For the bare name ".tmp" the count
    // wraps to the maximum, leaving "tmp", which has no dot and gives an empty name.
    std::string_view rest = name.substr(1, name.size() - 1 - 4);
    const size_t dot = rest.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(rest.substr(0, dot));
}

bool RemoveTempIfOrphaned(const fs::path& file, std::string_view targetName,
                          const ProcessCheck& isRunning) {
    uint32_t writer = 0;
    if (!IsReplaceTempFile(file.filename().string(), targetName, &writer)) return false;
    // Without an id (an earlier version wrote it) nobody can still be writing it.
    if (writer != 0 && isRunning(writer)) return false;
    return RemoveFile(file.string()) == 0;
}

// Lists the folder completely before the caller acts, so deleting files cannot disturb the
// iteration. A folder that cannot be opened gives an empty list; an error midway ends it early.
std::vector<fs::directory_entry> Entries(const std::string& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    if (folder.empty()) return entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    return entries;
}

bool SameDataFile(const std::string& first, const std::string& second) {
    // Comparing text first also works when the data file no longer exists, where equivalent
    // reports an error. The second test catches different paths to one file, such as through a
    // link.
    if (ComparableDataPath(first) == ComparableDataPath(second)) return true;
    std::error_code ec;
    return fs::equivalent(first, second, ec) && !ec;
}

}  // namespace

std::string ComparableDataPath(const std::string& dataFilePath) {
    std::error_code ec;
    fs::path path = fs::absolute(dataFilePath, ec);
    return (ec ? fs::path(dataFilePath) : path).lexically_normal().string();
}

int WriteKeptMarker(const std::string& copyPath, const std::string& dataFilePath,
                    const std::string& reason) {
    // Stored in absolute form, because a later run may have another current folder.
    std::string text = ComparableDataPath(dataFilePath);
    text.push_back('\0');
    text += reason;
    return ReplaceFileAtomically(copyPath + kKeptMarkerSuffix, text);
}

void RemoveKeptMarker(const std::string& copyPath) {
    RemoveFile(copyPath + kKeptMarkerSuffix);
}

void RemoveKeptCopy(const std::string& copyPath) {
    RemoveFile(copyPath);
    RemoveKeptMarker(copyPath);
}

std::vector<CKeptCopy> FindKeptCopies(const std::vector<std::string>& folders,
                                      const std::string& dataFilePath,
                                      const ProcessCheck& isRunning) {
    std::vector<std::pair<fs::file_time_type, CKeptCopy>> found;
    for (const std::string& folder : folders) {
        for (const fs::directory_entry& entry : Entries(folder)) {
            const std::string name = entry.path().filename().string();
            std::error_code ec;
            // is_regular_file follows links, so a link to a regular file has to be ruled out
            // separately.
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
            std::optional<uint32_t> process = WorkingCopyProcess(name);
            if (!IsKeptCopyName(name) && !process) continue;
            // A running copy's working copy is its own business, failed saves or not.
            if (process && isRunning(*process)) continue;
            std::optional<CKeptCopy> copy = ReadMarker(entry.path().string());
            if (!copy || !SameDataFile(copy->dataFilePath, dataFilePath)) continue;
            // If the time cannot be read it is the earliest possible value, which puts the copy
            // last in the newest-first order.
            found.emplace_back(entry.last_write_time(ec), std::move(*copy));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CKeptCopy> copies;
    for (auto& [time, copy] : found) copies.push_back(std::move(copy));
    return copies;
}

// The pass over the folders takes in leftovers of whichever data file; dataFilePath matters just
// for the last pass.
size_t RemoveLeftovers(const std::vector<std::string>& folders, const std::string& dataFilePath,
                       const ProcessCheck& isRunning) {
    size_t removed = 0;
    for (const std::string& folder : folders) {
        for (const fs::directory_entry& entry : Entries(folder)) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            std::error_code ec;
            if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
            // The marker's existence alone protects the copy, even if ReadMarker could not make
            // sense of its content.
            if (std::optional<uint32_t> process = WorkingCopyProcess(name)) {
                // With a marker it holds data its run could not save: offered, never removed.
                if (!isRunning(*process) && !PathExists(path + kKeptMarkerSuffix) &&
                    RemoveFile(path) == 0)
                    ++removed;
            } else if (EndsWith(name, kKeptMarkerSuffix)) {
                const std::string copy = path.substr(0, path.size() - strlen(kKeptMarkerSuffix));
                const std::string copyName = fs::path(copy).filename().string();
                if ((WorkingCopyProcess(copyName) || IsKeptCopyName(copyName)) &&
                    !PathExists(copy) && RemoveFile(path) == 0)
                    ++removed;
            } else {
                const std::string target = TempTargetName(name);
                // These folders may hold temporary files of other programs, so the target name
                // must carry our prefix.
                if (StartsWith(target, "Kestrova") &&
                    RemoveTempIfOrphaned(entry.path(), target, isRunning))
                    ++removed;
            }
        }
    }
    // Temporary files go where the data file really is.
    const std::string target = FinalLinkTarget(dataFilePath);
    if (!target.empty()) {
        // Here the temporary file must belong to this exact data file name. Entries reads the
        // folder afresh, so a file already deleted above is not counted twice.
        const std::string targetName = fs::path(target).filename().string();
        for (const fs::directory_entry& entry : Entries(FolderOf(target))) {
            std::error_code ec;
            if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
            if (RemoveTempIfOrphaned(entry.path(), targetName, isRunning)) ++removed;
        }
    }
    if (removed > 0) DebugLog("Removed %zu files left by ended runs.\n", removed);
    return removed;
}

}  // namespace kestrova
