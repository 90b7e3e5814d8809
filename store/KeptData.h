#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

// Data of a run that did not reach its data file: a copy kept when a close could not save, or
// the working copy of a run that ended without closing after a save failed. A marker file beside
// it ("<copy>.origin") names the data file and why the save failed.
struct CKeptCopy {
    std::string path;
    std::string dataFilePath;
    std::string reason;
};

// Working copies are "KestrovaDataCache_PID<hex>.data"; copies kept at a close are
// "KestrovaUnsaved_PID<hex>_<n>.data".
inline constexpr const char* kWorkingCopyPrefix = "KestrovaDataCache_PID";
inline constexpr const char* kKeptCopyPrefix = "KestrovaUnsaved_PID";
inline constexpr const char* kKeptMarkerSuffix = ".origin";

using ProcessCheck = std::function<bool(uint32_t processId)>;

// The form data file paths are compared in: absolute and without "." or "..".
std::string ComparableDataPath(const std::string& dataFilePath);

int WriteKeptMarker(const std::string& copyPath, const std::string& dataFilePath,
                    const std::string& reason);
// The copy and its marker.
void RemoveKeptCopy(const std::string& copyPath);
void RemoveKeptMarker(const std::string& copyPath);

// The kept copies in `folders` that belong to `dataFilePath`, newest first. A working copy
// counts only once its process has ended (`isRunning` says which still run).
std::vector<CKeptCopy> FindKeptCopies(const std::vector<std::string>& folders,
                                      const std::string& dataFilePath,
                                      const ProcessCheck& isRunning);

// What killed runs leave behind: in `folders`, working copies without a marker and markers
// without a copy; there and beside `dataFilePath` (where its links lead), the temporary files of
// writers that no longer run. Returns how many files were removed.
size_t RemoveLeftovers(const std::vector<std::string>& folders, const std::string& dataFilePath,
                       const ProcessCheck& isRunning);

}  // namespace kestrova
