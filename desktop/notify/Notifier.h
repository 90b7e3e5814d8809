#pragma once

// Desktop notifications (org.freedesktop.Notifications on the session bus) for the fleet's
// events: doors, motion, missing and returning tags, low batteries and the stick. One
// notification per tag, replaced as its state changes; quiet hours hold back the missing and
// battery ones and sum them up when they end.

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "store/Preferences.h"
#include "tags/Fleet.h"

class QDBusPendingCallWatcher;

namespace kestrova {

class CTagEngine;

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";

enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

class CDesktopNotifier final : public QObject, private IFleetObserver {
    Q_OBJECT

public:
    explicit CDesktopNotifier(CTagEngine& engine, QObject* parent = nullptr);
    ~CDesktopNotifier() override;

    // Listens to the notification server's answers and asks what it supports; false (traced)
    // without a session bus. Notifications go out only once this succeeded.
    bool Start();
    // The server's capabilities have been read (or could not be).
    bool Ready() const { return ready_; }
    void SetPreferences(const Preferences& preferences);
    // Once quiet hours are over, what they held back goes out as one summary.
    void CheckQuietEnd();
    void ArmQuietEnd();
    // Every notification sent has its answer.
    bool Idle() const { return inFlight_.empty(); }
    size_t HeldBack() const { return heldMissing_.size() + heldBack_.size() + heldBattery_.size(); }

Q_SIGNALS:
    // "Show" in a notification: the window should come up.
    void ShowRequested();

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    struct Request {
        QString summary;
        QString body;
        Urgency urgency = Urgency::Normal;
        bool tagActions = false;  // Acknowledge, Stop Beep, Reset besides Show
    };
    // Keys: a tag's slave id, or one of these.
    static constexpr int kStickKey = -1;
    static constexpr int kQuietKey = -2;

    // IFleetObserver
    void OnTagChanged(size_t index) override;
    void OnAlertRaised(size_t index, AlertKind kind) override;
    void OnLinkChanged(bool connected) override;
    void OnBatteryLow(size_t index) override;

    void CheckBack(size_t index);
    // Drops what is kept of slave ids no longer in the table.
    void ForgetRemovedTags();
    // Quiet hours hold it back: true when held.
    bool HoldIfQuiet(std::vector<QString>& held, const QString& name);
    void Notify(int key, Request request);
    void SendNext(int key);
    void OnNotifyAnswered(int key, QDBusPendingCallWatcher* call);
    QString Text(const QString& plain) const;

    CTagEngine& engine_;
    Preferences preferences_;
    bool started_ = false;
    bool ready_ = false;
    bool actions_ = false;  // the server shows actions
    bool markup_ = false;   // the server reads markup in bodies
    bool linkSeen_ = false;
    bool unplugTold_ = false;
    std::set<int> missing_;                      // slave ids told missing, not back yet
    std::map<int, uint> ids_;                    // key -> the server's notification id
    std::map<uint, int> keys_;                   // the server's id -> key
    std::map<int, std::deque<Request>> queued_;  // key -> waiting for the previous one's id
    std::set<int> inFlight_;
    std::vector<QString> heldMissing_, heldBack_, heldBattery_;
    QTimer quietEnd_;
};

}  // namespace kestrova
