#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

#include "tests/support/QtTestApplication.h"

namespace kestrova::test {

// Inline: one environment for the program, whichever files include this.
inline const auto* const kQtEnvironment = AddQtApplicationEnvironment("about-test");

inline QApplication& App() {
    return *qApp;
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
