#pragma once

// The program in the desktop's tray: an icon that shows how the fleet is, a summary in its
// tooltip, and a menu for the everyday commands. The window is reached only through the hooks.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "tags/Fleet.h"

class QSystemTrayIcon;

namespace kestrova {

class CTagEngine;

enum class TrayState { AllWell, Alert, NotConnected, TagMissing };

struct TrayHooks {
    std::function<void()> showWindow;
    // Ends the program the way closing the window does without a tray.
    std::function<void()> quit;
    // A yes/no question; null asks with a message box.
    std::function<bool(const QString& text)> confirm;
    // Whether the desktop has a tray; null asks Qt.
    std::function<bool()> trayAvailable;
};

class CTrayIcon final : public QObject, private IFleetObserver {
    Q_OBJECT

public:
    CTrayIcon(CTagEngine& engine, TrayHooks hooks, QObject* parent = nullptr);
    ~CTrayIcon() override;

    bool Available() const;
    void SetKeepWatching(bool on) { keepWatching_ = on; }
    // Closing the window only hides it: a tray is there and the user wants it.
    // Only with an icon to show the window again: a tray that came up after the start has none.
    bool KeepsWatching() const { return keepWatching_ && icon_ && Available(); }

    TrayState State() const { return state_; }
    QString ToolTip() const { return toolTip_; }
    QMenu& Menu() { return menu_; }
    // Quit from the menu: asks first while any sensor is armed.
    void Quit();

private:
    // IFleetObserver
    void OnTagChanged(size_t) override { Refresh(); }
    void OnAlertRaised(size_t, AlertKind) override { Refresh(); }
    void OnLinkChanged(bool) override { Refresh(); }
    void Refresh();

    CTagEngine& engine_;
    TrayHooks hooks_;
    bool keepWatching_ = true;
    QMenu menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    TrayState state_ = TrayState::NotConnected;
    QString toolTip_;
    bool shown_ = false;
};

// "7 tags, 1 door open, stick connected".
QString TraySummary(CTagEngine& engine);
TrayState TrayStateOf(CTagEngine& engine);
// "1 sensor is armed. ..." for the question before quitting, "" when none is.
QString ArmedQuitQuestion(CTagEngine& engine);

}  // namespace kestrova
