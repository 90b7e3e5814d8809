#pragma once

// Processes for tests of "is this process a running copy of us": a copy of the test program,
// another program, and an id whose process has ended.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrova::test {

class CTestChild {
public:
    // A forked copy of this program that waits, or (`otherProgram`) /bin/sleep.
    explicit CTestChild(bool otherProgram) {
        pid_ = fork();
        if (pid_ == 0) {
            if (otherProgram) execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            for (;;) pause();
        }
    }
    ~CTestChild() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CTestChild(const CTestChild&) = delete;
    CTestChild& operator=(const CTestChild&) = delete;
    uint32_t Pid() const { return static_cast<uint32_t>(pid_); }

    // Waits until the child runs `program` (its exec is done), up to a few seconds.
    bool WaitForExe(const char* program) const {
        char link[40];
        snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid_));
        char text[4096];
        for (int i = 0; i < 500; ++i) {
            ssize_t n = readlink(link, text, sizeof text - 1);
            if (n > 0) {
                text[n] = '\0';
                if (strstr(text, program)) return true;
            }
            usleep(10000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
inline uint32_t EndedProcessId() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<uint32_t>(child);
}

}  // namespace kestrova::test
