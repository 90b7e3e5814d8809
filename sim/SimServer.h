#pragma once

// The simulated device on disk: DIR/NAME.hid (the report stream, one program at a time),
// DIR/NAME.hwid (hardware ids, one per line) and DIR/NAME.ctl (the control socket).

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "sim/SimControl.h"
#include "sim/SimControlSocket.h"

namespace kestrova {

class CSimStick;

class CSimServer final : public QObject, public ISimDevice {
    Q_OBJECT

public:
    CSimServer(CSimStick& stick, QString dir, QString name, QStringList hardwareIds,
               QObject* parent = nullptr);
    ~CSimServer() override;

    // Creates the three files; fails when another simulator serves the same name.
    bool Start(QString* error);
    // Removes them again.
    void Stop();

    QString HidPath() const { return base_ + QStringLiteral(".hid"); }
    QString HwidPath() const { return base_ + QStringLiteral(".hwid"); }
    QString ControlPath() const { return base_ + QStringLiteral(".ctl"); }

    bool Plugged() const override { return hid_.isListening(); }
    bool HasClient() const override { return client_ != nullptr; }
    bool Plug(QString* error) override;
    void Unplug() override;

private:
    void OnHidConnection();
    void OnClientData();
    void OnClientGone();
    void Trace(const QString& line) const;

    CSimStick& stick_;
    QString base_;
    QStringList hardwareIds_;
    CSimControl control_;
    QLocalServer hid_;
    CControlListener ctl_;
    QPointer<QLocalSocket> client_;
    QByteArray partial_;  // an OUT report still being written
};

// Listens on an absolute socket path; a socket left behind by a dead simulator is removed, a
// live one or any other file is left alone.
bool ListenOnPath(QLocalServer& server, const QString& path, QString* error);

}  // namespace kestrova
