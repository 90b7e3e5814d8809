#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace kestrova::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "about-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    App();
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs `act` on the first modal widget of type T that shows up (once).
template <typename T>
void WhenModal(std::function<void(T&)> act) {
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            act(*widget);
        }
    });
    timer->start(10);
}

}  // namespace kestrova::test
