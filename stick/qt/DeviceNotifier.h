#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "stick/hid/DeviceMonitor.h"

class QSocketNotifier;

namespace kestrova {

// Brings the device monitor into a Qt event loop: each arrival or removal becomes a call of
// onDeviceChange with kDeviceArrival or kDeviceRemoveComplete, on the loop's thread.
class CDeviceNotifier final : public QObject {
public:
    using Callback = std::function<void(uint32_t event)>;

    explicit CDeviceNotifier(
        Callback onDeviceChange,
        std::unique_ptr<CDeviceMonitor> monitor = std::make_unique<CDeviceMonitor>(),
        QObject* parent = nullptr);
    ~CDeviceNotifier() override;

    const CDeviceMonitor& Monitor() const { return *monitor_; }

private:
    void Dispatch();

    Callback onDeviceChange_;
    std::unique_ptr<CDeviceMonitor> monitor_;
    std::vector<QSocketNotifier*> notifiers_;
};

}  // namespace kestrova
