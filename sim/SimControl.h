#pragma once

// The control protocol: one JSON object per line in, one JSON line out (README.md).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kestrova {

class CSimStick;

// What the control socket can do to the device as a whole.
class ISimDevice {
public:
    virtual ~ISimDevice() = default;
    virtual bool Plugged() const = 0;
    virtual bool HasClient() const = 0;
    virtual bool Plug(QString* error) = 0;
    virtual void Unplug() = 0;
};

inline constexpr qsizetype kMaxControlLine = 64 * 1024;

class CSimControl final {
public:
    CSimControl(CSimStick& stick, ISimDevice* device) : stick_(stick), device_(device) {}

    QJsonObject Handle(const QJsonObject& request);
    // One line without its line feed; the answer ends with one.
    QByteArray HandleLine(const QByteArray& line);

private:
    CSimStick& stick_;
    ISimDevice* device_;
};

QByteArray ControlError(const QString& message);

}  // namespace kestrova
