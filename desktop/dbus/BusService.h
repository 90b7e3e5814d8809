#pragma once

// The running program on the session bus (org.kestrova.Kestrova): kestrova-ctl and scripts list
// the tags, run the actions a remote user may run, and watch tags, alerts and the stick.

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <map>

#include "desktop/dbus/BusNames.h"
#include "tags/Fleet.h"

namespace kestrova {

class CTagEngine;

QVariantMap TagToVariantMap(const TagSnapshot& tag);

class CBusService final : public QObject, protected QDBusContext, private IFleetObserver {
    Q_OBJECT

public:
    explicit CBusService(CTagEngine& engine, QObject* parent = nullptr);
    ~CBusService() override;

    // Claims the name on the session bus; false (traced) when there is no session bus or another
    // copy holds the name. Only an existing bus is used: none is started for us.
    bool Register();

public Q_SLOTS:
    QList<QVariantMap> ListTags();
    QVariantMap GetTag(int id);
    void TagAction(int id, const QString& action);
    void FleetAction(const QString& action);
    QVariantMap GetStatus();

Q_SIGNALS:
    void TagChanged(const QVariantMap& tag);
    void AlertRaised(int id, const QString& kind, const QString& name);
    void LinkChanged(bool connected);

private:
    // IFleetObserver
    void OnTagChanged(size_t index) override;
    void OnAlertRaised(size_t index, AlertKind kind) override;
    void OnLinkChanged(bool connected) override;
    void Refuse(FleetOutcome outcome, int id);
    void TellIfChanged(size_t index);

    CTagEngine& engine_;
    bool registered_ = false;
    // What was last told of each tag, so a redraw that changed nothing is not sent.
    std::map<int, QVariantMap> told_;
};

}  // namespace kestrova
