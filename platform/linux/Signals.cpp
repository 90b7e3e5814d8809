/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe, so that code waiting on its read end can
 * notice them outside the handler.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace kestrova {
namespace {

int gWriteEnd = -1;

void OnSignal(int signal) {
    // write may change errno, which the interrupted code could be about to read.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(gWriteEnd, &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

int WatchTerminationSignals() {
    int fds[2];
    // Non-blocking, so a full pipe cannot hang the handler and draining stops once the pipe is
    // empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    gWriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return fds[0];
}

int DrainTerminationSignals(int fd) {
    int last = 0;
    unsigned char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) last = buffer[n - 1];
    return last;
}

}  // namespace kestrova
