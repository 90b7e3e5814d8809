/*
 * Gives the rest of the program its file work on Linux: finding per-user folders, replacing and
 * reading whole files, and locking between processes. Most functions return 0 or an errno value,
 * or fill an optional error pointer. Replacement writes a temporary file beside the target and
 * renames it over; IsReplaceTempFile recognises those names later, so the two must agree on the
 * format. FinalLinkTarget finds the name to replace when a link itself should survive. Locks are
 * objects that hold an open descriptor and let go when destroyed.
 */
#include "platform/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace kestrova {
namespace {

void SetError(int* error, int value) {
    if (error) *error = value;
}

// A relative value counts as unset. "/run/x//" gives "/run/x", while "/" stays as it is.
std::string EnvPath(const char* name) {
    const char* value = getenv(name);
    if (!value || value[0] != '/') return {};
    std::string path(value);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder that only we can reach: ours, a real folder (not a link), closed to group and others.
// `fix` tightens the mode of a folder of ours that is too open.
int CheckPrivateFolder(const std::string& path, bool fix) {
    // All checks and the chmod use this one descriptor, so they concern the same folder even if
    // the path is renamed meanwhile. A link as the last part fails here because of O_NOFOLLOW.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int result = 0;
    if (fstat(fd, &st) != 0) {
        result = errno;
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        result = EPERM;
    } else if ((st.st_mode & 077) != 0) {
        if (!fix || fchmod(fd, 0700) != 0) result = EPERM;
    }
    close(fd);
    return result;
}

// write may take only part of the data: if 4 of 10 bytes go, the next turn sends the other 6. An
// interrupted call is repeated.
int WriteAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Takes XDG_RUNTIME_DIR only if it is private already and never changes its mode. Otherwise it
// makes a folder per effective user, such as /tmp/kestrova-1000; one that exists is accepted only
// after the check below.
std::string PrivateRuntimeDir(int* error) {
    std::string runtime = EnvPath("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime != "/" && CheckPrivateFolder(runtime, false) == 0) {
        SetError(error, 0);
        return runtime;
    }
    std::string base = EnvPath("TMPDIR");
    if (base.empty()) base = "/tmp";
    std::string own = (base == "/" ? "" : base) + "/kestrova-" + std::to_string(geteuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, errno);
        return {};
    }
    int result = CheckPrivateFolder(own, true);
    SetError(error, result);
    return result == 0 ? own : std::string();
}

std::string ConfigHome() {
    std::string path = EnvPath("XDG_CONFIG_HOME");
    if (!path.empty()) return path;
    std::string home = EnvPath("HOME");
    return home.empty() ? std::string() : home + "/.config";
}

std::string DataHome() {
    std::string path = EnvPath("XDG_DATA_HOME");
    if (!path.empty()) return path;
    std::string home = EnvPath("HOME");
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string ProgramPath() {
    std::string buffer(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink does not report truncation, so a completely filled buffer is taken as a cut path
    // and refused.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(getpid());
}

int MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return ENOENT;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". On the
        // last part find returns npos, substr takes the whole path and the loop ends.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty()) continue;
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
    }
    // EEXIST above may also mean a plain file is in the way. stat follows links, so a link to a
    // folder is accepted.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Whoever opens the path finds either the old contents or the new, never a mixture. The temporary
// file sits in the same folder because rename cannot cross filesystems. Until the rename succeeds,
// a failure leaves the old file as it was.
int ReplaceFileAtomically(const std::string& path, std::string_view contents,
                          ReplaceOptions options) {
    const std::string folder = FolderOf(path);
    // Seeded once: opening the system's random source on every write costs more than the write.
    thread_local std::mt19937 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The writer's id lets the next start tell a killed writer's leftover from a live one's.
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%x-%08x.tmp", static_cast<unsigned>(getpid()),
                 static_cast<unsigned>(random()));
        temp = folder + "/." + BaseName(path) + suffix;
        // O_EXCL guarantees a file nobody else made; only a name clash is worth another random
        // number. Mode 0666 leaves a new file's permissions to the umask.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int result = 0;
    struct stat old {};
    // lstat, because rename replaces a link itself and not its target: only a regular file hands
    // its mode on.
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Best effort: a file we cannot chmod still gets its content.
        (void)fchmod(fd, old.st_mode & 07777);
    }
    result = WriteAll(fd, contents);
    // The contents must be on disk before the rename, or a power cut could leave the final name on
    // an empty file.
    if (result == 0 && options.durable && fsync(fd) != 0) result = errno;
    // close can report a late write error, so it counts too, but the first error is the one kept.
    if (close(fd) != 0 && result == 0) result = errno;
    if (result == 0 && rename(temp.c_str(), path.c_str()) != 0) result = errno;
    if (result != 0) {
        unlink(temp.c_str());
        return result;
    }
    if (options.durable) {
        // Makes the rename itself last through a power cut. An error from here on is returned
        // although the new contents are already in place.
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return errno;
        // Some filesystems refuse to sync a folder; the rename itself has been done by then.
        if (fsync(dir) != 0 && errno != EINVAL && errno != EROFS) result = errno;
        close(dir);
    }
    return result;
}

// Eight digits at most, so the value fits 32 bits. "1f" gives 1 * 16 + 15 = 31; the uppercase "1F"
// is refused.
std::optional<uint32_t> ParseHexId(std::string_view text) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    uint32_t id = 0;
    for (char c : text) id = id * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return id;
}

bool IsReplaceTempFile(std::string_view fileName, std::string_view targetName,
                       uint32_t* processId) {
    const std::string_view kEnd = ".tmp";
    // The length test comes first and keeps the indexing and substr calls below in range. For
    // target "a", ".a.1f-0000beef.tmp" is accepted with process 31; ".a.0000beef.tmp", without an
    // id, is accepted with process 0.
    if (fileName.size() < targetName.size() + 2 + 8 + kEnd.size() || fileName[0] != '.' ||
        fileName.substr(1, targetName.size()) != targetName ||
        fileName[1 + targetName.size()] != '.' ||
        fileName.substr(fileName.size() - kEnd.size()) != kEnd)
        return false;
    std::string_view middle = fileName.substr(targetName.size() + 2);
    middle.remove_suffix(kEnd.size());
    const size_t dash = middle.find('-');
    const bool withId = dash != std::string_view::npos;
    const std::string_view random = withId ? middle.substr(dash + 1) : middle;
    const std::optional<uint32_t> id = withId ? ParseHexId(middle.substr(0, dash)) : 0u;
    if (random.size() != 8 || !ParseHexId(random) || !id) return false;
    if (processId) *processId = *id;
    return true;
}

// Follows links one at a time. A name that does not exist ends the walk without an error, so a
// dangling link yields its missing target, ready to be created.
std::string FinalLinkTarget(const std::string& path, int* error) {
    std::string current = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            SetError(error, 0);
            return current;
        }
        std::string target(4096, '\0');
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            SetError(error, n < 0 ? errno : ENAMETOOLONG);
            return {};
        }
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own folder: /a/b pointing to ../c becomes
        // /a/../c.
        if (target[0] != '/') {
            const std::string folder = FolderOf(current);
            target = (folder == "/" ? "" : folder) + "/" + target;
        }
        current = std::move(target);
    }
    SetError(error, ELOOP);
    return {};
}

namespace {

// The inode changes when another file is renamed over this one, and ctime moves even if a program
// sets mtime back.
FileStamp StampFrom(const struct stat& st) {
    constexpr int64_t kNs = 1000000000;
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

}  // namespace

bool StampOf(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    stamp = StampFrom(st);
    return true;
}

// On any error out is left empty, so a caller never sees part of a file.
int ReadWholeFile(const std::string& path, std::string& out, ReadOptions options) {
    out.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the regular-file check then
    // refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
    int fd = open(path.c_str(), flags);
    if (fd < 0) return errno;
    struct stat st {};
    int result = 0;
    if (fstat(fd, &st) != 0) {
        result = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result = EINVAL;
    } else if (static_cast<uint64_t>(st.st_size) > options.maxBytes) {
        result = EFBIG;
    }
    if (result == 0) {
        // Taken before reading: a change while we read makes the stamp differ from the file's.
        if (options.stamp) *options.stamp = StampFrom(st);
        out.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                result = errno;
                break;
            }
            if (n == 0) break;
            // The file may grow while we read it; the bound holds all the same.
            if (out.size() + static_cast<size_t>(n) > options.maxBytes) {
                result = EFBIG;
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (result != 0) out.clear();
    return result;
}

// A file that is already gone counts as removed.
int RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

// lstat looks at the link itself, so a dangling link exists.
bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsWritable(const std::string& path) {
    return access(path.c_str(), W_OK) == 0;
}

int WriteAccess(const std::string& path) {
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

CFileLock::~CFileLock() {
    Release();
}

// The emptied source holds -1, so its destructor releases nothing.
CFileLock::CFileLock(CFileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

CFileLock& CFileLock::operator=(CFileLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Calling it again does nothing. The lock file stays on disk: if it were removed, two processes
// could lock different files under the same name.
void CFileLock::Release() {
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
}

CFileLock CFileLock::Acquire(const std::string& path, int* error) {
    return Take(path, true, error);
}

CFileLock CFileLock::TryAcquire(const std::string& path, int* error) {
    return Take(path, false, error);
}

// flock ties the lock to this one open, so a second Take of the same path conflicts even within
// the process. Without wait, a lock held elsewhere is reported as EWOULDBLOCK.
CFileLock CFileLock::Take(const std::string& path, bool wait, int* error) {
    CFileLock lock;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetError(error, errno);
        return lock;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Stored before close, which may change errno.
        SetError(error, errno);
        close(fd);
        return lock;
    }
    SetError(error, 0);
    lock.fd_ = fd;
    return lock;
}

}  // namespace kestrova
