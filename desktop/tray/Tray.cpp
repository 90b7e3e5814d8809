// The tray icon: state, summary and menu, redrawn only when one of them changes.

#include "desktop/tray/Tray.h"

#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/DebugLog.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

// Boils the fleet's table, the stick and unseen alerts down to one icon colour and one line of
// tooltip. The free functions read the engine anew on every call; Refresh compares their results
// with those kept from the call before and touches the icon only where they differ. Fleet events
// lead to Refresh from the moment the constructor registers the object until its destructor. Menu
// commands go straight to the engine, while the window, quitting and the question before it go
// through the hooks.
QString Count(int n, const char* one, const char* many) {
    return QString::number(n) + ' ' + (n == 1 ? one : many);
}

QIcon StateIcon(TrayState state) {
    QColor colour;
    switch (state) {
        case TrayState::AllWell:
            colour = QColor(0x2e, 0x9d, 0x48);
            break;
        case TrayState::Alert:
            colour = QColor(0xd3, 0x2f, 0x2f);
            break;
        case TrayState::NotConnected:
            colour = QColor(0x80, 0x80, 0x80);
            break;
        case TrayState::TagMissing:
            colour = QColor(0xf0, 0x9a, 0x1a);
            break;
    }
    QIcon icon;
    // The outline grows with the size: 16 / 16.0 gives a pen 1 wide, 48 / 16.0 one 3 wide.
    // Dividing by a double keeps the 1.375 of size 22.
    for (int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour.darker(150), size / 16.0));
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A tag counts as missing only if it has a nonzero lastComm; one that is not alive but has 0 there
// is passed over. Null means no tag is missing.
const CTagInfo* Missing(const CTagTable& table) {
    for (const CTagInfo& record : table.records())
        if (!record.Alive && record.lastComm != 0) return &record;
    return nullptr;
}

}  // namespace

QString TraySummary(CTagEngine& engine) {
    CTagEngine& e = engine;
    int doors = 0, motion = 0, missing = 0;
    for (const CTagInfo& record : e.table().records()) {
        // The conditional picks the counter itself, so a fired tag raises exactly one of the two.
        // It can still count as missing as well.
        if (record.fired) ++(record.InDoorMode() ? doors : motion);
        if (!record.Alive && record.lastComm != 0) ++missing;
    }
    // One tag that fired outside door mode and is also missing, with the stick closed, reads "1
    // tag, 1 motion alarm, 1 missing, stick not connected". Zero counts are left out, but the
    // first and last parts are always there, so the text is never empty.
    QStringList parts{Count(static_cast<int>(e.table().size()), "tag", "tags")};
    if (doors) parts << QString::number(doors) + (doors == 1 ? " door open" : " doors open");
    if (motion) parts << Count(motion, "motion alarm", "motion alarms");
    if (missing) parts << QString::number(missing) + " missing";
    parts << (e.stick().IsOpen() ? "stick connected" : "stick not connected");
    return parts.join(", ");
}

// The order of the tests is the ranking: an unseen alert hides a closed stick, and a closed stick
// hides missing tags. The tooltip still names what the colour leaves out.
TrayState TrayStateOf(CTagEngine& engine) {
    if (engine.health.AlertUnseen()) return TrayState::Alert;
    if (!engine.stick().IsOpen()) return TrayState::NotConnected;
    if (Missing(engine.table())) return TrayState::TagMissing;
    return TrayState::AllWell;
}

QString ArmedQuitQuestion(CTagEngine& engine) {
    int armed = 0;
    for (const CTagInfo& record : engine.table().records())
        armed += record.tagType == kTagTypeMotionArmed;
    if (armed == 0) return {};
    return armed == 1 ? QString(
                            "1 sensor is armed. Once Kestrova quits, nothing watches it. "
                            "Quit anyway?")
                      : QString(
                            "%1 sensors are armed. Once Kestrova quits, nothing watches "
                            "them. Quit anyway?")
                            .arg(armed);
}

CTrayIcon::CTrayIcon(CTagEngine& engine, TrayHooks hooks, QObject* parent)
    : QObject(parent), engine_(engine), hooks_(std::move(hooks)) {
    // The menu's lambdas copy this one, since the local is gone once the constructor returns. An
    // outcome other than Done is only traced.
    auto run = [this](const char* action) {
        const FleetOutcome outcome = RunFleetAction(engine_, action);
        if (outcome != FleetOutcome::Done)
            DebugLog("Tray: %s: %s\n", action, OutcomeText(outcome, 0).c_str());
    };
    connect(menu_.addAction("Show Kestrova"), &QAction::triggered, this, [this] {
        if (hooks_.showWindow) hooks_.showWindow();
    });
    connect(menu_.addAction("Update"), &QAction::triggered, this, [run] { run("update"); });
    connect(menu_.addAction("Stop All Beeps"), &QAction::triggered, this,
            [run] { run("stop_all_beeps"); });
    connect(menu_.addAction("Acknowledge alerts"), &QAction::triggered, this,
            [this] { engine_.AcknowledgeAlerts(); });
    menu_.addSeparator();
    connect(menu_.addAction("Quit"), &QAction::triggered, this, &CTrayIcon::Quit);

    // Asked once, here: without a tray at this point icon_ stays null for the object's whole life.
    if (Available()) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        // The icon does not take ownership of the menu. menu_ is declared before icon_, so it is
        // destroyed after it.
        icon_->setContextMenu(&menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger && hooks_.showWindow)
                        hooks_.showWindow();
                });
    }
    engine_.events.Add(this);
    Refresh();
}

CTrayIcon::~CTrayIcon() {
    // Events arriving after this object is gone would call into freed memory. The engine must
    // therefore outlive the icon.
    engine_.events.Remove(this);
}

bool CTrayIcon::Available() const {
    return hooks_.trayAvailable ? hooks_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::Quit() {
    const QString question = ArmedQuitQuestion(engine_);
    if (!question.isEmpty()) {
        // Without a confirm hook, anything but Yes, such as closing the box, keeps the program
        // running.
        const bool yes = hooks_.confirm ? hooks_.confirm(question)
                                        : QMessageBox::question(nullptr, "Kestrova", question) ==
                                              QMessageBox::Yes;
        if (!yes) return;
    }
    if (hooks_.quit) hooks_.quit();
}

void CTrayIcon::Refresh() {
    const TrayState state = TrayStateOf(engine_);
    const QString tip = TraySummary(engine_);
    // state_ starts as NotConnected, so a first state of NotConnected would look unchanged and
    // leave the icon without a picture; !shown_ forces that first one.
    const bool changedState = state != state_ || !shown_;
    const bool changedTip = tip != toolTip_;
    // Stored before the icon check, so State() and ToolTip() stay current even without a tray.
    state_ = state;
    toolTip_ = tip;
    if (!icon_) return;
    if (changedState) icon_->setIcon(StateIcon(state));
    if (changedTip) icon_->setToolTip(tip);
    if (!shown_) {
        icon_->show();
        shown_ = true;
    }
}

}  // namespace kestrova
