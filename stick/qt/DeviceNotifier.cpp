/*
 * Drain is called whichever handle becomes readable, and the events it returns go to the callback
 * in their order, one call for each; with an empty callback they are still drained and then
 * dropped.
 */
#include "stick/qt/DeviceNotifier.h"

#include <QSocketNotifier>

#include "stick/StickMessages.h"

namespace kestrova {

CDeviceNotifier::CDeviceNotifier(Callback onDeviceChange, std::unique_ptr<CDeviceMonitor> monitor,
                                 QObject* parent)
    : QObject(parent), onDeviceChange_(std::move(onDeviceChange)), monitor_(std::move(monitor)) {
    for (int handle : monitor_->Handles()) {
        // The parent deletes the notifiers through Qt's object tree; notifiers_ holds plain
        // pointers and owns nothing.
        auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { Dispatch(); });
        notifiers_.push_back(notifier);
    }
}

CDeviceNotifier::~CDeviceNotifier() = default;

void CDeviceNotifier::Dispatch() {
    for (const DeviceEvent& event : monitor_->Drain()) {
        if (onDeviceChange_)
            onDeviceChange_(event.kind == DeviceEvent::Kind::kArrival ? kDeviceArrival
                                                                      : kDeviceRemoveComplete);
    }
}

}  // namespace kestrova
