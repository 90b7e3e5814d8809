/*
 * Runs the tag engine on a Qt event loop, with log lines where a window would show boxes and
 * status text. The constructor wires store, stick, online service and engine together and starts
 * them up; Run then waits for an exit code, and the destructor saves and logs out. Stick messages
 * reach the engine by way of the inbox, a posted event and the pump, so they are handled on this
 * object's thread. Questions are not waited for: each gets a fixed answer at once. shutDown_ and
 * startFailed_ decide what may still happen near the end.
 */
#include "host/HeadlessHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "host/HostParts.h"
#include "online/CloudService.h"
#include "platform/DebugLog.h"
#include "platform/InstanceChannel.h"
#include "stick/qt/DeviceNotifier.h"
#include "store/UserStore.h"

namespace kestrova {
namespace {

// event() tells the two posted events apart by type alone and casts on the second, so these values
// must stay different from each other and from other custom types sent to this object.
constexpr QEvent::Type kHeadlessStickEvent = static_cast<QEvent::Type>(QEvent::User + WM_PACKET_IN);
constexpr QEvent::Type kHeadlessDeviceEvent =
    static_cast<QEvent::Type>(QEvent::User + WM_DEVICECHANGE);
constexpr int kEndCodeCloseForUpdate = kCloseForUpdateCommand;
// A box's text in the log: enough to tell what it was about, never a flood.
constexpr size_t kLogTextLimit = 600;

// Carries a device-change code through Qt's queue. event() downcasts whatever has type
// kHeadlessDeviceEvent to this class, so nothing else may be posted with that type.
class CDeviceEvent final : public QEvent {
public:
    explicit CDeviceEvent(uint32_t code) : QEvent(kHeadlessDeviceEvent), code(code) {}
    uint32_t code;
};

// Line breaks and other control characters (a service's HTML reply, a tag's name) become
// blanks, so one box is one line and nothing in it can pass for another line of the log.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    // True while inside a run of blanks, so that the run adds one space: "a\r\n\tb" becomes "a b".
    bool blank = false;
    for (char c : text) {
        // Without the cast, bytes of UTF-8 characters would be negative where char is signed, and
        // would count as control characters.
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (control || c == ' ') {
            if (!blank && !line.empty()) line += ' ';
            blank = true;
            continue;
        }
        blank = false;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Measured in bytes, after blanks have been merged.
    if (line.size() > kLogTextLimit) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        size_t cut = kLogTextLimit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        // If a three-byte character fills bytes 598 to 600, byte 600 is a continuation byte; the
        // cut moves back to 598 and drops the whole character.
        line.resize(cut);
        line += "...";
    }
    return line;
}

// The sink used when the options bring no log function.
void WriteToStandardError(const std::string& line) {
    std::fprintf(stderr, "kestrova: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

BoxAnswer SafestAnswer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::Ok:
            return BoxAnswer::Ok;
        case BoxButtons::OkCancel:
            return BoxAnswer::Cancel;
        case BoxButtons::YesNo:
            return BoxAnswer::No;
    }
    // Reached only by a value outside the enumeration; Cancel keeps such a box from being taken as
    // agreed to.
    return BoxAnswer::Cancel;
}

const char* BoxAnswerName(BoxAnswer answer) {
    switch (answer) {
        case BoxAnswer::Ok:
            return "OK";
        case BoxAnswer::Cancel:
            return "Cancel";
        case BoxAnswer::Yes:
            return "Yes";
        case BoxAnswer::No:
            return "No";
    }
    return "Cancel";
}

std::string BoxLogLine(const std::string& caption, const std::string& text,
                       const std::string& answer) {
    // Caption "Kestrova Update", text "a\nb" and answer "OK" give: box "Kestrova Update": a b ->
    // OK. Caption and text are cleaned and shortened separately; the answer is appended as it
    // comes, so callers must pass a single-line text.
    std::string line = "box";
    const std::string title = OneLine(caption);
    if (!title.empty()) line += " \"" + title + "\"";
    return line + ": " + OneLine(text) + " -> " + answer;
}

// DontConn is tested first and wins over stored credentials. Email and password are filled only
// when the run will connect; otherwise they stay empty.
HeadlessAccount AccountForHeadless(const CAccountData& loaded) {
    HeadlessAccount account;
    if (loaded.DontConn) {
        account.dontConnect = true;
    } else if (!loaded.Email.empty() && !loaded.passwordUnreadable) {
        account.email = loaded.Email;
        account.password = loaded.Password;
    } else {
        account.dontConnect = true;
        account.questionAnswered = true;
    }
    return account;
}

CHeadlessHost::CHeadlessHost(HeadlessOptions options, QObject* parent)
    : QObject(parent),
      log_(options.log ? std::move(options.log) : WriteToStandardError),
      store_(options.dataPath),
      inbox_([this] { QCoreApplication::postEvent(this, new QEvent(kHeadlessStickEvent)); }),
      stick_(options.devices ? std::move(options.devices) : std::make_unique<CSystemHidSource>()),
      sound_(options.sound ? std::move(options.sound) : CreateSoundPlayer()),
      cloud_(std::make_unique<CCloudService>(static_cast<IOnlineHost*>(this))),
      online_(std::make_unique<CCloudEngineLink>(*cloud_)),
      watchDevices_(options.watchDevices),
      checkVersionAtStart_(options.checkVersionAtStart) {
    // A failed flush is only reported here; the run goes on with the data in memory.
    store_.SetFlushFailureHandler(
        [this](int, const std::string& reason) { Log(FlushFailedText(store_, reason)); });
    IEngineHost& host = *this;
    IStickLinkView& linkView = *this;
    // The settings callback dereferences engine_, which is created just below, so SaveSettings
    // must not be called before then. The engine also takes *persistence_ by reference;
    // persistence_ is declared before it and is therefore destroyed after it.
    persistence_ = std::make_unique<CStorePersistence>(
        store_, [this] { return CurrentSettingsOf(stick_, *engine_, intervalSelection_); });
    engine_ = std::make_unique<CTagEngine>(table_, stick_, host, *persistence_, *sound_, *online_);
    link_ = std::make_unique<CStickLinkController>(stick_, linkView);
    pump_ = std::make_unique<CStickPump>(inbox_, stick_, *engine_, *link_);
    // The link's timers and the engine's share this one set, and every tick goes to the engine.
    timers_ = std::make_unique<CHostTimers>(this, [this](int id) { engine_->HandleTimer(id); });
    auto* instances = new CInstanceListener(this);
    connect(instances, &CInstanceListener::CloseForUpdate, this,
            [this] { End(kEndCodeCloseForUpdate); });
    // Comes last because start-up uses all the parts created above. An end request during it is
    // kept for Run.
    StartUp();
}

CHeadlessHost::~CHeadlessHost() {
    // Done in the destructor's body, while the members that saving and logging out need still
    // exist.
    ShutDown();
}

int CHeadlessHost::Run() {
    if (startFailed_) return kEndCodeDataFileUnreadable;
    // An end requested before the loop existed would otherwise be lost, and Run would wait for a
    // second one.
    if (endedBeforeRun_) return *endedBeforeRun_;
    QEventLoop loop;
    // The loop lives on this stack frame, so the pointer is valid only during exec() and is
    // cleared before returning.
    loop_ = &loop;
    running_ = true;
    const int code = loop.exec();
    running_ = false;
    loop_ = nullptr;
    return code;
}

void CHeadlessHost::Terminate() {
    End(0);
}

// Before Run the first code is kept: Terminate followed by a close for update still gives 0.
void CHeadlessHost::End(int code) {
    if (loop_) {
        loop_->exit(code);
    } else if (!endedBeforeRun_) {
        endedBeforeRun_ = code;
    }
}

void CHeadlessHost::Log(const std::string& line) {
    DebugLog("%s\n", line.c_str());
    log_(line);
}

void CHeadlessHost::StartUp() {
    SetStatusText(kStatusFindingUsb);
    store_.RemoveLeftovers();
    // As in the window: the user's data is there, only not readable, and nothing may be
    // written over it.
    if (store_.DataFileReadError() != 0) {
        // Set before returning so that Run ends at once and ShutDown skips saving. The members set
        // up further down, such as userStore_, stay null in this case.
        startFailed_ = true;
        MessageBox(UnreadableDataFileText(store_), "Kestrova", BoxIcon::Error, BoxButtons::Ok);
        return;
    }
    // Has to come before LoadTags, since taking a copy back changes what there is to load.
    OfferKeptData();

    store_.LoadTags(table_);
    // The battery watch takes these readings as the data file's, not as this run's first.
    engine_->events.TagChanged(table_.size());
    // Gives the stick its configurations and master id before notifications are registered and the
    // first device change is posted.
    const CStoreSettings settings = LoadStickSettings(store_, stick_);

    // StartAccount reads the remote channel's settings from this store, so it must exist by then.
    userStore_ = std::make_unique<CUserStore>();
    userStore_->Create();
    // The options set in the window hold here too (battery warnings, quiet hours).
    ApplyEnginePreferences(*engine_, LoadPreferences(*userStore_));

    SetEnableEmails(true);
    StartAccount(settings.account);

    intervalSelection_ = settings.IntervalSel;
    // A selection outside 0 to kIntervalManual becomes -1, which CurrentSettingsOf saves as
    // kIntervalManual.
    if (intervalSelection_ < 0 || intervalSelection_ > kIntervalManual) intervalSelection_ = -1;
    engine_->beepDuration = settings.BeepDuration;

    IStickMessageSink& sink = *this;
    stick_.RegisterNotifications(&sink);
    if (watchDevices_) {
        new CDeviceNotifier([this](uint32_t code) { link_->OnDeviceChange(code); },
                            std::make_unique<CDeviceMonitor>(), this);
    }
    // Queued, not called, so the first search for a stick waits until events are dispatched.
    PostDeviceChange(kDeviceConfigChanged);
    // Must follow the assignments of interval and beep duration above: the settings are collected
    // from the live objects at this moment, and an earlier save would write their initial values.
    persistence_->SaveSettings();
    if (checkVersionAtStart_) cloud_->CheckVersion(false);
}

void CHeadlessHost::ShutDown() {
    if (shutDown_) return;
    // Set before anything else because the logout below runs the event loop; device events,
    // warnings and update offers arriving then are dropped.
    shutDown_ = true;
    stick_.Close();
    // Stopped before the logout wait, in which a running timer could still tick into the engine
    // after the final save.
    timers_->StopAll();
    // The unread data file must not be overwritten with an empty table.
    if (startFailed_) return;
    // Saving precedes the logout, so a slow service cannot hold it up. No value means saved; an
    // empty path means the data could not be kept elsewhere either.
    const std::optional<std::string> kept =
        SaveAtClose(store_, CurrentSettingsOf(stick_, *engine_, intervalSelection_), table_);
    if (kept) Log(UnsavedAtCloseText(store_, *kept));
    stick_.UnregisterNotifications();
    cloud_->LogoutAtExit(kLogoutWaitMs);
}

void CHeadlessHost::OfferKeptData() {
    // Only the front copy is offered. MessageBox answers a Yes/No question with No here, so the
    // offer is logged and the copy left alone.
    std::vector<CKeptCopy> copies = store_.KeptCopies();
    if (copies.empty()) return;
    // No: the copy stays where it is and the next start (the window's too) offers it again.
    if (MessageBox(OfferKeptText(copies.front()), "Kestrova", BoxIcon::Warning,
                   BoxButtons::YesNo) == BoxAnswer::Yes)
        store_.TakeBack(copies.front());
}

void CHeadlessHost::StartAccount(const CAccountData& loaded) {
    // Address and allowed senders must be set before Login opens a connection.
    ConfigureRemoteChannel(*cloud_, *userStore_, *engine_, this);
    const HeadlessAccount account = AccountForHeadless(loaded);
    if (account.questionAnswered) {
        const char* question = loaded.passwordUnreadable
                                   ? "The stored password cannot be read on this computer: "
                                     "enter it again?"
                                   : "No account stored: which account to use?";
        Log(BoxLogLine("Skyledger Account", question, "don't connect in this run"));
    }
    if (!account.dontConnect) ProtectPlainPassword(loaded, store_);
    // In a run that does not connect, both strings are empty here.
    cloud_->SetAccount(account.email, account.password);
    cloud_->SetDontConnect(account.dontConnect);
    if (!account.dontConnect) cloud_->Login(table_);
}

bool CHeadlessHost::event(QEvent* event) {
    if (event->type() == kHeadlessStickEvent) {
        pump_->Drain();
        return true;
    }
    if (event->type() == kHeadlessDeviceEvent) {
        // Closed for good (the logout wait runs the event loop): no search opens the stick again.
        if (!shutDown_) link_->OnDeviceChange(static_cast<CDeviceEvent*>(event)->code);
        return true;
    }
    // QObject's own handling must still see the other events, among them queued signals and
    // deferred deletes.
    return QObject::event(event);
}

// ---- IStickLinkView --------------------------------------------------------------------------

void CHeadlessHost::SetTitle(const std::string& title) {
    DebugLog("Title: %s\n", title.c_str());
}

void CHeadlessHost::SetStatusText(const std::string& text) {
    // Only changes: the online service repeats its texts.
    if (text == statusText_) return;
    statusText_ = text;
    Log("status: " + OneLine(text));
}

void CHeadlessHost::EnableControls(bool enable) {
    // Also what StatusBarEnabled reports to the online service.
    linkUp_ = enable;
    engine_->events.LinkChanged(enable);
}

// Forwards to the engine's overload, so both use one numbering: starting an id that is already
// running restarts that timer.
void CHeadlessHost::StartTimer(unsigned id, unsigned milliseconds) {
    StartTimer(static_cast<int>(id), static_cast<int>(milliseconds));
}

void CHeadlessHost::KillTimer(unsigned id) {
    KillTimer(static_cast<int>(id));
}

void CHeadlessHost::EndDialog(int code) {
    End(code);
}

void CHeadlessHost::ShowMessage(const std::string& text) {
    Log(BoxLogLine("", text, "OK"));
}

void CHeadlessHost::PostDeviceChange(uint32_t event) {
    // The event queue takes ownership of the event.
    QCoreApplication::postEvent(this, new CDeviceEvent(event));
}

void CHeadlessHost::PostStickMessage(const StickMessage& message) {
    // Runs on the I/O thread, so it only hands the message to the inbox and must not touch engine
    // or table.
    inbox_.PostStickMessage(message);
}

// ---- IEngineHost -----------------------------------------------------------------------------

void CHeadlessHost::RedrawRow(size_t index) {
    engine_->events.TagChanged(index);
}

void CHeadlessHost::RedrawAll() {
    // An index equal to the table's size names no row and stands for the whole table.
    engine_->events.TagChanged(table_.size());
}

void CHeadlessHost::StartTimer(int timerId, int periodMs) {
    timers_->Start(timerId, periodMs);
}

void CHeadlessHost::KillTimer(int timerId) {
    timers_->Kill(timerId);
}

BoxAnswer CHeadlessHost::MessageBox(const std::string& text, const std::string& caption, BoxIcon,
                                    BoxButtons buttons) {
    // Returns without a nested event loop, so the engine carries on immediately.
    const BoxAnswer answer = SafestAnswer(buttons);
    Log(BoxLogLine(caption, text, BoxAnswerName(answer)));
    return answer;
}

MotionOptionsResult CHeadlessHost::RunMotionOptionsDialog(size_t) {
    Log("the tag options dialog is not available without a window");
    // The caller gets a default-constructed result, as in the two functions below.
    return {};
}

BasicOptionsResult CHeadlessHost::RunBasicOptionsDialog(size_t) {
    Log("the tag options dialog is not available without a window");
    return {};
}

AddTagWizardResult CHeadlessHost::RunAddTagWizard(int, const AssociationBlock&) {
    Log("the add-tag wizard is not available without a window");
    return {};
}

void CHeadlessHost::SetAutoOpen(bool) {
    // The launcher opens a window; the switch stays as the window left it.
}

// ---- IOnlineHost -----------------------------------------------------------------------------

void CHeadlessHost::ShowWarningBox(const std::string& text, const std::string& caption) {
    if (shutDown_) return;
    Log(BoxLogLine(caption, text, "OK"));
}

void CHeadlessHost::OfferUpdate(const VersionOffer& offer, bool) {
    if (shutDown_) return;
    // Nothing is downloaded or installed unattended; the window offers it as usual.
    char version[64];
    // Each 32-bit half holds two 16-bit numbers, high part first: 0x00020005 and 0x0001000C give
    // 2.5.1.12.
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", offer.mostSignificant >> 16,
                  offer.mostSignificant & 0xFFFF, offer.leastSignificant >> 16,
                  offer.leastSignificant & 0xFFFF);
    Log(BoxLogLine("Kestrova Update",
                   std::string("Version ") + version + " is offered: " + offer.description,
                   "not installed without a window"));
}

}  // namespace kestrova
