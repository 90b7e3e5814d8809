// Preloaded (LD_PRELOAD) into a program that the process benchmark starts: once the first paint
// of a widget has been handled, writes one byte to the descriptor KESTROVA_PROBE_FD names. The
// same probe goes into Kestrova and into the minimal window, so both are timed alike.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <cstdlib>

namespace {

class CFirstPaint final : public QObject {
public:
    CFirstPaint(int fd, QObject* parent) : QObject(parent), fd_(fd) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !seen_) {
            seen_ = true;
            // Queued: the rest of the window is painted and flushed in the same pass first.
            QMetaObject::invokeMethod(this, &CFirstPaint::Tell, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Tell() {
        QCoreApplication::instance()->removeEventFilter(this);
        if (::write(fd_, "P", 1) < 0) {
            // The benchmark sees the program end without the byte.
        }
        ::close(fd_);
    }
    int fd_;
    bool seen_ = false;
};

void InstallProbe() {
    const char* fdText = std::getenv("KESTROVA_PROBE_FD");
    if (!fdText) return;
    char* end = nullptr;
    const long fd = std::strtol(fdText, &end, 10);
    // Programs this one starts get no probe.
    ::unsetenv("KESTROVA_PROBE_FD");
    ::unsetenv("LD_PRELOAD");
    if (*end != '\0' || fd < 3 || fd > 1024) return;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new CFirstPaint(static_cast<int>(fd), app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
