#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Error results are errno values (0 = success) so callers can trace them as numbers.

// The private per-user folder for working copies, downloads and lock files: $XDG_RUNTIME_DIR when
// it is a real folder of ours closed to others, else a 0700 folder of our own named by uid under
// $TMPDIR (or /tmp). Never a link. Empty with `*error` set when neither can be had.
std::string PrivateRuntimeDir(int* error = nullptr);

// $XDG_CONFIG_HOME, else $HOME/.config; $XDG_DATA_HOME, else $HOME/.local/share. Relative XDG
// values are ignored, as the XDG rules say. Empty when even $HOME is unknown. Not created.
std::string ConfigHome();
std::string DataHome();

// Full path of the running program file; empty when it cannot be read.
std::string ProgramPath();
uint32_t ProcessId();

// The folder part of `path`: "." when it names none, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// Creates `path` and any missing parents; the folders created get `mode`.
int MakeFolders(const std::string& path, unsigned mode);

struct ReplaceOptions {
    // Sync the file and its folder so that a crash or a pulled drive leaves the old or the new
    // content. Only worth skipping for scratch files in the private folder.
    bool durable = true;
};
// Replaces `path` as a whole: writes a file beside it in the same folder, syncs it, renames it
// over the target and syncs the folder. A link at `path` is replaced, not followed. An existing
// target keeps its permission bits; a new one gets 0666 less the umask.
int ReplaceFileAtomically(const std::string& path, std::string_view contents,
                          ReplaceOptions options = {});
// 1 to 8 lowercase hex digits, as process ids are written into file names; nothing otherwise.
std::optional<uint32_t> ParseHexId(std::string_view text);
// Whether `fileName` is a temporary file ReplaceFileAtomically writes beside a file named
// `targetName` (".NAME.<pid hex>-<8 hex>.tmp"); `*processId` is the writer's id, 0 for the form
// of earlier versions, which had none. A writer that was killed leaves one behind.
bool IsReplaceTempFile(std::string_view fileName, std::string_view targetName, uint32_t* processId);

// Follows the links at `path` itself (not in its folders) to the name a write must go to,
// also when the last link dangles: a relative target counts from the link's folder. `path` when
// it is no link; empty with `*error` ELOOP for a loop or a chain too long.
std::string FinalLinkTarget(const std::string& path, int* error = nullptr);

// What tells one version of a file from another without reading it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path`, links followed; false when it cannot be had.
bool StampOf(const std::string& path, FileStamp& stamp);

struct ReadOptions {
    size_t maxBytes = 64u << 20;
    bool followLinks = false;
    FileStamp* stamp = nullptr;  // filled with the stamp of the file read
};
// Reads a regular file whole. EFBIG when it holds more than maxBytes, ELOOP for a link that is not
// to be followed, EINVAL for something that is not a regular file (a FIFO never blocks us).
int ReadWholeFile(const std::string& path, std::string& out, ReadOptions options = {});

// 0 when removed or already absent. Never follows a link.
int RemoveFile(const std::string& path);
bool PathExists(const std::string& path);
// Whether the current user may write `path` (false for a read-only file or medium).
bool IsWritable(const std::string& path);
// The same as 0 or the reason (EACCES, EROFS, ...).
int WriteAccess(const std::string& path);

// Exclusive advisory lock on a lock file (created 0600 if missing, never through a link), held
// until the object is destroyed. Locks taken through different opens conflict, also inside one
// process.
class CFileLock final {
public:
    CFileLock() = default;
    ~CFileLock();
    CFileLock(CFileLock&& other) noexcept;
    CFileLock& operator=(CFileLock&& other) noexcept;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Waits for the lock.
    static CFileLock Acquire(const std::string& path, int* error = nullptr);
    // Returns at once; `*error` is EWOULDBLOCK when another holder has it.
    static CFileLock TryAcquire(const std::string& path, int* error = nullptr);

    bool IsLocked() const { return fd_ >= 0; }
    void Release();

private:
    static CFileLock Take(const std::string& path, bool wait, int* error);
    int fd_ = -1;
};

}  // namespace kestrova
