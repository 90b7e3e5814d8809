/*
 * Accepts control clients as raw descriptors and turns their byte streams into request lines and
 * queued answers. The read notifier drives OnReadable, which fills input_, lets HandleLines cut it
 * into lines and append answers to output_, and then calls Flush. What the socket does not take at
 * once stays in output_ until the write notifier calls OnWritable. A connection is a child of the
 * listener and borrows its handler by reference, so it must not handle lines once the listener is
 * gone.
 */
#include "sim/SimControlSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "sim/SimControl.h"

namespace kestrova {

namespace {

// Beyond this many unread answer bytes the client's further requests wait.
constexpr qsizetype kMaxPendingAnswers = 1 << 20;

QByteArray TooLong() {
    return ControlError(QStringLiteral("line longer than %1 bytes").arg(kMaxControlLine));
}

}  // namespace

CControlListener::CControlListener(LineHandler handler, QObject* parent)
    : QLocalServer(parent), handler_(std::move(handler)) {}

CControlListener::~CControlListener() {
    // handler_ is destroyed before the QObject base deletes the child connections, so they are
    // closed while their reference to it is still valid.
    CloseConnections();
}

void CControlListener::CloseConnections() {
    for (CControlConnection* connection : findChildren<CControlConnection*>()) connection->Close();
}

void CControlListener::incomingConnection(quintptr descriptor) {
    int fd = static_cast<int>(descriptor);
    int flags = ::fcntl(fd, F_GETFL);
    // Reading must not block, because OnReadable loops until read reports EAGAIN.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    new CControlConnection(fd, handler_, this);
}

CControlConnection::CControlConnection(int fd, const CControlListener::LineHandler& handler,
                                       QObject* parent)
    : QObject(parent), fd_(fd), handler_(handler) {
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // A socket with free buffer space counts as writable, so this notifier would fire continuously
    // if left on with nothing to send.
    writable_->setEnabled(false);
    connect(readable_, &QSocketNotifier::activated, this, &CControlConnection::OnReadable);
    connect(writable_, &QSocketNotifier::activated, this, &CControlConnection::OnWritable);
}

CControlConnection::~CControlConnection() {
    Close();
}

void CControlConnection::Close() {
    if (closed_) return;
    closed_ = true;
    // The notifiers go off before the descriptor is closed, since its number may be reused at
    // once. deleteLater keeps the object alive for callers still on the stack, which test closed_
    // and return.
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    ::close(fd_);
    deleteLater();
}

void CControlConnection::OnReadable() {
    char buffer[16384];
    while (!closed_ && !inputEnded_ && output_.size() <= kMaxPendingAnswers) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            Close();  // reset by the client: nobody to answer
            return;
        }
        if (n == 0) {
            inputEnded_ = true;  // the client is done sending; it may still read
            // An ended stream stays readable and would keep the notifier firing.
            readable_->setEnabled(false);
        } else {
            input_.append(buffer, n);
        }
        HandleLines(inputEnded_);
    }
    if (closed_) return;
    // Paused while the client leaves its answers unread; OnWritable resumes.
    if (output_.size() > kMaxPendingAnswers) readable_->setEnabled(false);
    Flush();
}

void CControlConnection::OnWritable() {
    Flush();
    if (closed_) return;
    if (!inputEnded_ && output_.size() <= kMaxPendingAnswers && !readable_->isEnabled()) {
        readable_->setEnabled(true);
        OnReadable();
    }
}

void CControlConnection::HandleLines(bool inputEnded) {
    qsizetype newline;
    while (!closed_ && (newline = input_.indexOf('\n')) >= 0) {
        QByteArray line = input_.left(newline);
        input_.remove(0, newline + 1);
        // This is the rest of a line already answered with an error. With full 16384-byte reads, a
        // 100000-byte line passes the 65536 limit at 81920 bytes, gets one error there, and its
        // tail is dropped here.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        output_ += line.size() > kMaxControlLine ? TooLong() : handler_(line);
    }
    if (closed_) return;
    if (input_.size() > kMaxControlLine) {
        if (!discarding_) output_ += TooLong();
        discarding_ = true;
        input_.clear();
    }
    // A last line without its line feed still counts once the client has stopped sending.
    if (inputEnded && !input_.isEmpty()) {
        // No length test is needed, as the block above has cleared anything over the limit.
        QByteArray line = std::exchange(input_, QByteArray());
        if (line.endsWith('\r')) line.chop(1);
        if (!discarding_ && !line.trimmed().isEmpty()) output_ += handler_(line);
        discarding_ = false;
    }
}

void CControlConnection::Flush() {
    while (!closed_ && !output_.isEmpty()) {
        ssize_t n = ::send(fd_, output_.constData(), static_cast<size_t>(output_.size()),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_->setEnabled(true);
            return;
        }
        if (n < 0) {
            Close();  // the client went away without reading
            return;
        }
        // send may take just part of the data; the rest is tried again from the front.
        output_.remove(0, n);
    }
    if (closed_) return;
    writable_->setEnabled(false);
    // Everything asked has been answered: the end of the client's input ends the connection.
    if (inputEnded_) Close();
}

}  // namespace kestrova
