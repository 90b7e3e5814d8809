/*
 * Runs a device notifier on a Qt event loop while a simulated stick is plugged in and unplugged,
 * and checks the events that reach its callback. The callback records the event and quits the
 * loop, so exec() returns after an event or when a timer gives up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "stick/StickMessages.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "stick/qt/DeviceNotifier.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

using namespace kestrova::sticktest;

TEST(DeviceNotifier, SimulatedSticksArriveAndLeaveOnTheEventLoop) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CTempDir dir;

    std::vector<uint32_t> events;
    QEventLoop loop;
    CDeviceNotifier notifier(
        [&](uint32_t event) {
            events.push_back(event);
            loop.quit();
        },
        std::make_unique<CDeviceMonitor>(dir.Path(), false));
    QTimer::singleShot(std::chrono::milliseconds(kWait), &loop, &QEventLoop::quit);

    auto fake = std::make_unique<CFakeSimStick>(dir.Path(), "s", kStickIds);
    loop.exec();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), kDeviceArrival);

    events.clear();
    fake->Unplug();
    // Other events may end the loop before the removal does, so it runs again until the removal is
    // there. A single-shot timer that has fired is no longer active, which tells a timeout from an
    // event.
    while (std::find(events.begin(), events.end(), kDeviceRemoveComplete) == events.end()) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(std::chrono::milliseconds(kWait));
        loop.exec();
        ASSERT_TRUE(guard.isActive()) << "no removal";
    }
}

}  // namespace
}  // namespace kestrova
