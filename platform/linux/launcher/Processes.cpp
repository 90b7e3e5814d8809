/*
 * Starts programs that are not children of the caller, and copies a program file into place. The
 * start forks twice: the middle process exits and is reaped, while the grandchild resets its
 * signal state, closes inherited descriptors and executes the program, with a close-on-exec pipe
 * to carry an error back. The copy is written to a temporary file beside the target and renamed
 * over it once complete. Both report 0 or an errno value.
 */
#include "platform/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestrova {
namespace {

// Only async-signal-safe calls from here on: the parent may have other threads.
void CloseInheritedFds(int keep, int openMax) {
#ifdef SYS_close_range
    // With keep at 7 this closes 3 to 6 and the next call closes 8 and up. With keep at 3 nothing
    // lies below it and the range would be reversed.
    if (keep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    // On a kernel without this call it fails, and the loop below closes descriptors one by one up
    // to openMax.
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) return;
#endif
    for (int fd = 3; fd < openMax; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

void WriteErrorAndExit(int pipeFd, int error) {
    ssize_t ignored = ::write(pipeFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

int StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return ENOENT;
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // Built before the fork, because allocating memory is not async-signal-safe in the child. The
    // pointers refer into strings, which must not change before the exec.
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    long limit = ::sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 when there is no fixed limit, which the clamp turns into 256; the upper
    // bound keeps the closing loop short.
    int openMax = static_cast<int>(std::clamp(limit, 256L, 65536L));

    // The exec's error comes back over this pipe; its close on a successful exec says "running".
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return error;
    }
    if (child == 0) {
        // A middle process that ends at once, so the program is reparented and never ours.
        ::close(pipeFds[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) WriteErrorAndExit(pipeFds[1], errno);
        if (grandchild > 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals and the blocked mask survive an exec, so the program would otherwise
        // inherit ours.
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(signal, SIG_DFL);
        // Never hand our stick, lock or socket descriptors to the program.
        CloseInheritedFds(pipeFds[1], openMax);
        ::execv(argv[0], argv.data());
        WriteErrorAndExit(pipeFds[1], errno);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // Reaps the middle process, which would otherwise stay behind as a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(pipeFds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // After a successful exec no write end is left open, so read returns 0 and this test fails. A
    // reported 0 must not pass for success, hence ECHILD.
    if (n == static_cast<ssize_t>(sizeof error)) return error != 0 ? error : ECHILD;
    // Catches a middle process that was killed before it could report anything.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
    return 0;
}

int CopyProgramFile(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty()) return ENOENT;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return error;
    }
    // The temporary file shares the target's folder, since rename works only within one
    // filesystem.
    std::string temp = target + ".new-XXXXXX";
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1u << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                error = errno;
                break;
            }
            done += written;
        }
        if (error) break;
    }
    ::close(in);
    // mkostemp creates the file with mode 0600, which nobody could execute.
    if (!error && ::fchmod(out, 0755) != 0) error = errno;
    // The content must reach the disk before the name points to it, or a crash could leave a
    // truncated program under the target name.
    if (!error && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    // rename, not write in place: a running program file cannot be opened for writing.
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : target.substr(0, slash);
    // Syncing the folder makes the rename itself durable. The copy is already in place, so a
    // failure here is not reported.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace kestrova
