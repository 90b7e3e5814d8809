#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

// Starts `program` with `arguments` (what it sees as argv[1..]): no shell in between, in a
// session of its own and not as our child (nothing is left to reap), inheriting only the
// standard streams, with no signal blocked. 0 once the program runs, else errno (ENOENT,
// EACCES, ... from the failed exec).
int StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments);

// How code that starts programs lets tests watch instead; returns 0 or errno.
using ProgramStarter =
    std::function<int(const std::string& program, const std::vector<std::string>& arguments)>;

// Whether both paths name one existing file (same device and inode).
bool IsSameFile(const std::string& first, const std::string& second);

// Whether `processId` is a running copy of the program file `programPath` (empty: this
// process's own program file): /proc/PID/exe is that file, or was the file at that path until
// an update replaced it. A process id taken over by another program, a process that has ended
// (a zombie too), or one of another user is not. (Code: platform/linux/RunningCopy.cpp.)
bool IsRunningCopy(uint32_t processId, const std::string& programPath = {});

// Copies the program file `source` over `target` as an executable (0755): written beside the
// target and renamed over it, so `target` holds the old or the whole new program at every
// moment, also while the old one is running. 0 or errno.
int CopyProgramFile(const std::string& source, const std::string& target);

// Lets `thread` run on every processor it may use but the one the caller runs on now, where
// that leaves one: start-up helpers then work beside the window's thread instead of taking
// turns with it. False where nothing was changed. (Code: platform/linux/Processors.cpp.)
bool KeepOffCallersProcessor(std::thread& thread);

}  // namespace kestrova
