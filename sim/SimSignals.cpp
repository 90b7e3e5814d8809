/*
 * Carries SIGINT and SIGTERM out of signal context: the handler writes the signal number as one
 * byte into a pipe, and a notifier on the read end turns it into Terminate in the event loop.
 */
#include "sim/SimSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kestrova {

namespace {

// Read end first, write end second; global because a signal handler receives no object.
int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int signalNumber) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing to do when the pipe is full: a wake-up is already waiting.
    [[maybe_unused]] ssize_t written = write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

CSimSignals::CSimSignals(QObject* parent) : QObject(parent) {}

CSimSignals::~CSimSignals() = default;

bool CSimSignals::Install(QString* error) {
    // The pipe must exist before the handlers that write to it. Both ends are non-blocking, so the
    // handler cannot hang and the read loop ends on an empty pipe.
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0 ||
        sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        *error = QStringLiteral("sigaction: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CSimSignals::OnReadable);
    return true;
}

void CSimSignals::OnReadable() {
    unsigned char byte = 0;
    int last = 0;
    while (read(gPipe[0], &byte, 1) == 1) last = byte;
    // Signals that pile up give one Terminate with the latest number: 2 followed by 15 emits 15.
    if (last) emit Terminate(last);
}

}  // namespace kestrova
