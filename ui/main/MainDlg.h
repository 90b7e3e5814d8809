#pragma once

#include <QDialog>
#include <QEvent>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/TagTable.h"
#include "online/OnlineHost.h"
#include "platform/InstanceChannel.h"
#include "stick/StickInbox.h"
#include "stick/StickLinkController.h"
#include "stick/StickMessages.h"
#include "stick/UsbStick.h"
#include "store/Preferences.h"
#include "store/TagStore.h"
#include "tags/EngineInterfaces.h"
#include "tags/TagEngine.h"
#include "ui/account/AccountFlow.h"
#include "ui/options/OptionsWidgets.h"

class QComboBox;
class QEventLoop;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;

namespace kestrova {

class CCloudService;
class CAddTagWizard;
class CMainDlg;
class CDeviceNotifier;
class CHostTimers;
class CStickPump;
class CStorePersistence;
class CTagGrid;
class CUserStore;

// Window-menu commands.
enum MainMenuCommand : int {
    kCmdCreateAccount = 0xE100,
    kCmdUpdateAccount = 0xE101,
    kCmdVersionInfo = 0xE140,
    kCmdCheckUpdate = 0xE10A,
    kCmdMigrate = 0xE103,
    kCmdPreferences = 0xE104,
};
inline constexpr int ID_CLOSE_FOR_UPDATE = 1108;

// Events the window receives from other threads or posts to itself.
inline constexpr QEvent::Type kStickEventType =
    static_cast<QEvent::Type>(QEvent::User + WM_PACKET_IN);
inline constexpr QEvent::Type kDeviceChangeEventType =
    static_cast<QEvent::Type>(QEvent::User + WM_DEVICECHANGE);
inline constexpr QEvent::Type kFinishStartUpEventType = static_cast<QEvent::Type>(QEvent::User + 1);

// A device change (a stick plugged or unplugged, or a search asked for), as posted to the window.
class CDeviceChangeEvent final : public QEvent {
public:
    explicit CDeviceChangeEvent(uint32_t code) : QEvent(kDeviceChangeEventType), code(code) {}
    uint32_t code;
};

// What the main window needs besides its data path; tests hand in their own.
struct MainDlgOptions {
    std::string dataPath;
    // The data file already read from dataPath (the entry point reads it while the font
    // configuration loads); null: it is read here.
    std::unique_ptr<CTagStore> store;
    // The channel an update closes this copy through, made early the same way; null: made here.
    std::unique_ptr<CInstanceListener> instances;
    std::unique_ptr<IHidDeviceSource> devices;  // null: the system's sticks (and KESTROVA_SIM_DIR)
    std::unique_ptr<ISoundPlayer> sound;        // null: the desktop's event sounds
    bool watchDevices = true;                   // hot-plug notifications
    // What ticking "Open Automatically" does: the program's entry installs or removes the
    // launcher; null only stores the switch (tests keep the program from copying itself).
    std::function<void(CUserStore&, bool on)> applyAutoOpen;
    bool checkVersionAtStart = true;  // the service's version check at start-up
    // Runs once the window exists, before its start-up (which may ask the user): the entry
    // point connects the termination signals here, so they work while a start-up dialog is open.
    std::function<void(CMainDlg&)> beforeStartUp;
    // Runs once, before the window first measures text: the entry point waits there for the
    // font configuration its warm-up thread loads, while the controls that need none are made.
    std::function<void()> beforeFirstText;
};

// The program's main window: it owns the tag table, the data file, the stick and the engine,
// and only dispatches between them.
class CMainDlg final : public QDialog,
                       private IStickLinkView,
                       private IStickMessageSink,
                       private IEngineHost,
                       private IOnlineHost {
public:
    explicit CMainDlg(MainDlgOptions options, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // For tests and the screenshot script.
    CTagTable& Table();
    CTagEngine& Engine() { return *engine_; }
    CUsbStick& Stick() { return stick_; }
    const CStickInbox& StickInbox() const { return inbox_; }
    // Messages of the I/O thread this window has handled.
    uint64_t StickMessagesHandled() const;
    CTagStore& Store() { return store_; }
    CTagGrid& Grid() { return *grid_; }
    CCloudService& Cloud() { return *cloud_; }
    QStatusBar& StatusBar() { return *statusBar_; }
    QComboBox& IntervalBox() { return *intervalCombo_; }
    QPushButton& UpdateButton() { return *updateButton_; }
    QPushButton& AddNewButton() { return *addNewButton_; }
    QCheckBox& AutoOpenBox() { return *autoOpenCheck_; }
    QString StatusText() const;
    // A termination signal or the end of the desktop session: ends open boxes and then the window
    // the normal way; boxes that would open meanwhile are skipped.
    void Terminate();
    bool IsTerminating() const { return terminating_; }
    // The window menu's commands, as the menu button and the background pop-up run them.
    void RunMenuCommand(int command);
    // The data file could not be read: the window reported it and ends at once when run.
    bool StartFailed() const { return startFailed_; }
    // A window ended during its start-up (a signal or an update's close request while a
    // start-up dialog was open) returns that end code from exec() at once.
    int exec() override;
    void done(int code) override;
    void reject() override;

    // ---- The desktop side (tray, notifications) ----
    // Asked when the window is closed or Escape pressed: true hides it and the program watches
    // on; null or false ends the window as always.
    void SetHideOnClose(std::function<bool()> hide) { hideOnClose_ = std::move(hide); }
    bool IsHiddenToTray() const { return hiddenToTray_; }
    // Shows a hidden window again, or brings it up.
    void ShowFromTray();
    // Ends the window as closing it does without a tray.
    void QuitFromTray();
    const Preferences& CurrentPreferences() const { return preferences_; }
    // Told after the Preferences dialog stored new options.
    void SetPreferencesListener(std::function<void(const Preferences&)> listener) {
        preferencesListener_ = std::move(listener);
    }
    // Runs the Preferences dialog; `trayAvailable` decides whether the tray option can change.
    void SetTrayAvailable(std::function<bool()> available) {
        trayAvailable_ = std::move(available);
    }
    void ApplyPreferences(const Preferences& preferences);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls(const std::function<void()>& beforeFirstText);
    // Opening size and place: every column of the list whole, centred in the work area.
    void PlaceAtOpeningSize();
    void StartUp();
    void FinishStartUp();
    void ShutDown();
    void OfferKeptData();
    void ReportUnsavedAtClose(const std::string& keptPath);
    QMenu* BuildWindowMenu(QWidget* parent);
    void OnDeviceChange(uint32_t event);
    void OnIntervalChanged(int index);
    void OnAutoOpenClicked(bool checked);
    void OnTimer(int timerId);
    void DrainStickInbox();
    void OnCellClicked(int row, int column, const QPoint& globalPos);
    void OnCellRightClicked(int row, int column, const QPoint& globalPos);
    void OnCellActivated(int row, int column);
    void OnItemModified(int row, int column);
    void ShowTagMenu(int row, int column, const QPoint& globalPos);
    CStoreSettings CurrentSettings() const;
    TestAudioCallback TestAudio();

    // IStickLinkView
    void SetTitle(const std::string& title) override;
    void SetStatusText(const std::string& text) override;  // also IOnlineHost
    void EnableControls(bool enable) override;
    void BringToFront() override;
    void StartTimer(unsigned id, unsigned milliseconds) override;
    void KillTimer(unsigned id) override;
    void EndDialog(int code) override;
    void ShowMessage(const std::string& text) override;
    void PostDeviceChange(uint32_t event) override;
    bool IsAutoOpen() const override { return autoOpen_; }
    // IStickMessageSink (called on the I/O thread)
    void PostStickMessage(const StickMessage& message) override;
    // IEngineHost
    void RedrawRow(size_t index) override;
    void RedrawAll() override;
    void StartTimer(int timerId, int periodMs) override;
    void KillTimer(int timerId) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    void SetWaitCursor(bool on) override;
    void SelectOnlyRow(size_t index) override;
    void EditCell(size_t index, int column) override;
    void AutoSizeColumns() override;
    MotionOptionsResult RunMotionOptionsDialog(size_t index) override;
    BasicOptionsResult RunBasicOptionsDialog(size_t index) override;
    AddTagWizardResult RunAddTagWizard(int slaveId, const AssociationBlock& block) override;
    int IntervalSelection() override;
    bool AutoOpen() override { return autoOpen_; }
    void SetAutoOpen(bool on) override;
    // IOnlineHost
    bool StatusBarEnabled() override;
    void ShowWarningBox(const std::string& text, const std::string& caption) override;
    void OfferUpdate(const VersionOffer& offer, bool userAsked) override;
    void StartAccount(const CAccountData& account);
    CAccountContext AccountContext();
    std::unique_ptr<CTagStore> ownedStore_;
    CTagStore& store_;
    // Before the stick, so that it outlives the I/O thread that posts to it.
    CStickInbox inbox_;
    CUsbStick stick_;
    std::unique_ptr<ISoundPlayer> sound_;
    std::unique_ptr<CCloudService> cloud_;
    std::unique_ptr<IOnlineService> online_;
    std::unique_ptr<CStorePersistence> persistence_;
    std::unique_ptr<CTagEngine> engine_;
    std::unique_ptr<CStickLinkController> link_;
    std::unique_ptr<CStickPump> pump_;
    std::unique_ptr<CHostTimers> timers_;
    std::unique_ptr<CUserStore> userStore_;
    bool watchDevices_ = true;

    CTagGrid* grid_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLabel* intervalLabel_ = nullptr;
    QComboBox* intervalCombo_ = nullptr;
    QPushButton* addNewButton_ = nullptr;
    QCheckBox* autoOpenCheck_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QStatusBar* statusBar_ = nullptr;

    bool autoOpen_ = false;
    bool shutDown_ = false;
    bool terminating_ = false;
    bool startFailed_ = false;
    bool painted_ = false;
    bool finishAwaitsPaint_ = false;
    bool inExec_ = false;
    std::optional<int> endedBeforeExec_;
    CAddTagWizard* wizard_ = nullptr;
    CAccountState account_;
    std::function<void(CUserStore&, bool)> applyAutoOpen_;
    bool checkVersionAtStart_ = true;
    int waitCursorDepth_ = 0;
    std::function<bool()> hideOnClose_;
    std::function<bool()> trayAvailable_;
    std::function<void(const Preferences&)> preferencesListener_;
    Preferences preferences_;
    bool hiddenToTray_ = false;
    bool showAgain_ = false;  // shown from the tray: the dialog's loop runs anew
    std::optional<int> hiddenEnd_;
    QEventLoop* hiddenLoop_ = nullptr;
};

}  // namespace kestrova
