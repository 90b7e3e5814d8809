#pragma once

namespace kestrova {

// Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe, so an event loop can end the program
// the normal way (windows closed, data saved) instead of being killed mid-write. Returns the
// pipe's read end, or -1 when it cannot be made. Call once, early, on the main thread.
int WatchTerminationSignals();

// Reads away what the signals wrote; returns the last signal number seen, or 0.
int DrainTerminationSignals(int fd);

}  // namespace kestrova
