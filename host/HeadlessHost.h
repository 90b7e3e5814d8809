#pragma once

// The engine's second host beside the window: the stick, the engine, the data file and the
// online service on a core application, with no window and no display (a home server, a small
// board). What the window would ask in a box is written to the log with the answer that changes
// least; the dialogs (tag options, the add-tag wizard, migration, the account menu) are not
// reachable here.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/TagTable.h"
#include "online/OnlineHost.h"
#include "platform/Sound.h"
#include "stick/StickInbox.h"
#include "stick/StickLinkController.h"
#include "stick/StickMessages.h"
#include "stick/UsbStick.h"
#include "store/TagStore.h"
#include "tags/EngineInterfaces.h"
#include "tags/TagEngine.h"

class QEventLoop;

namespace kestrova {

class CCloudService;
class CHostTimers;
class CStickPump;
class CStorePersistence;
class CUserStore;

// The answer a box gets when nobody is there to give one: the one that changes nothing.
BoxAnswer SafestAnswer(BoxButtons buttons);
const char* BoxAnswerName(BoxAnswer answer);  // "OK", "Cancel", "Yes", "No"
// The log line of a box: one line whatever the text holds (it may hold a service's reply),
// bounded, with the answer it got.
std::string BoxLogLine(const std::string& caption, const std::string& text,
                       const std::string& answer);

// The account of a headless run. With no account stored, or one whose password this computer
// cannot read, the window asks; here the question is answered "don't connect" for this run and
// nothing is written, so the window asks again.
struct HeadlessAccount {
    std::string email;
    std::string password;
    bool dontConnect = false;
    bool questionAnswered = false;  // the window's account question would have been asked
};
HeadlessAccount AccountForHeadless(const CAccountData& loaded);

struct HeadlessOptions {
    std::string dataPath;                       // empty: the default data file
    std::unique_ptr<IHidDeviceSource> devices;  // null: the system's sticks (and KESTROVA_SIM_DIR)
    std::unique_ptr<ISoundPlayer> sound;        // null: the desktop's event sounds
    bool watchDevices = true;                   // hot-plug notifications
    bool checkVersionAtStart = true;
    // Where the log lines of boxes and status texts go; null: standard error.
    std::function<void(const std::string& line)> log;
};

class CHeadlessHost final : public QObject,
                            private IStickLinkView,
                            private IStickMessageSink,
                            private IEngineHost,
                            private IOnlineHost {
public:
    // Starts up at once, in the window's order.
    explicit CHeadlessHost(HeadlessOptions options, QObject* parent = nullptr);
    ~CHeadlessHost() override;

    // Runs until Terminate or an update's close request; the end code (0, or 1108). A host whose
    // data file could not be read ends at once with kEndCodeDataFileUnreadable.
    int Run();
    // A termination signal: the run ends the normal way, saving everything on destruction.
    void Terminate();
    bool StartFailed() const { return startFailed_; }

    CTagEngine& Engine() { return *engine_; }
    CTagTable& Table() { return table_; }
    CUsbStick& Stick() { return stick_; }
    CTagStore& Store() { return store_; }
    CCloudService& Cloud() { return *cloud_; }
    // The engine's box questions, as the engine asks them (tests).
    IEngineHost& EngineHost() { return *this; }

protected:
    bool event(QEvent* event) override;

private:
    void StartUp();
    void ShutDown();
    void End(int code);
    void Log(const std::string& line);
    void OfferKeptData();
    void StartAccount(const CAccountData& loaded);

    // IStickLinkView
    void SetTitle(const std::string& title) override;
    void SetStatusText(const std::string& text) override;  // also IOnlineHost
    void EnableControls(bool enable) override;
    void BringToFront() override {}
    void StartTimer(unsigned id, unsigned milliseconds) override;
    void KillTimer(unsigned id) override;
    void EndDialog(int code) override;
    void ShowMessage(const std::string& text) override;
    void PostDeviceChange(uint32_t event) override;
    // Nobody opens this host from a drive: a missing stick never ends it, it waits for one.
    bool IsAutoOpen() const override { return false; }
    // IStickMessageSink (called on the I/O thread)
    void PostStickMessage(const StickMessage& message) override;
    // IEngineHost
    void RedrawRow(size_t index) override;
    void RedrawAll() override;
    void StartTimer(int timerId, int periodMs) override;
    void KillTimer(int timerId) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    void SetWaitCursor(bool) override {}
    void SelectOnlyRow(size_t) override {}
    void EditCell(size_t, int) override {}
    void AutoSizeColumns() override {}
    MotionOptionsResult RunMotionOptionsDialog(size_t index) override;
    BasicOptionsResult RunBasicOptionsDialog(size_t index) override;
    AddTagWizardResult RunAddTagWizard(int slaveId, const AssociationBlock& block) override;
    int IntervalSelection() override { return intervalSelection_; }
    bool AutoOpen() override { return false; }
    void SetAutoOpen(bool on) override;
    // IOnlineHost
    bool StatusBarEnabled() override { return linkUp_; }
    void ShowWarningBox(const std::string& text, const std::string& caption) override;
    void OfferUpdate(const VersionOffer& offer, bool userAsked) override;

    std::function<void(const std::string&)> log_;
    CTagStore store_;
    CTagTable table_;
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
    bool checkVersionAtStart_ = true;

    int intervalSelection_ = -1;
    bool linkUp_ = false;
    std::string statusText_;
    bool startFailed_ = false;
    bool shutDown_ = false;
    bool running_ = false;
    std::optional<int> endedBeforeRun_;
    QEventLoop* loop_ = nullptr;
};

}  // namespace kestrova
