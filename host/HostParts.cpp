/*
 * Connects the engine to the data file, the online service, the stick and Qt's timers, for any
 * host. Engine calls pass through two thin adapters to the store and the cloud service, while the
 * pump carries stick messages the other way, from the inbox to the engine and the link controller.
 * Settings make a round trip: loaded into the stick, later collected from the live objects and
 * saved. The adapters, the pump and the timers hold references or plain pointers to objects they
 * do not own, which must outlive their use.
 */
#include "host/HostParts.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <vector>

#include "online/CloudService.h"
#include "platform/DebugLog.h"
#include "platform/Secret.h"
#include "store/UserStore.h"
#include "tags/TagEngine.h"

namespace kestrova {
namespace {

// Per-user settings of the online service: its address (KESTROVA_SERVICE_URL overrides it) and
// the chat senders besides the service's own that may command the tags ("nick!user@host" masks,
// separated by blanks or semicolons).
constexpr const char* kServiceUrlValue = "ServiceUrl";
constexpr const char* kRemoteSendersValue = "RemoteSenders";

// Messages taken from the stick's inbox before other events get their turn.
constexpr int kStickMessagesPerTurn = 256;

std::vector<std::string> SplitMasks(const std::string& text) {
    std::vector<std::string> masks;
    // A run of separators counts as one, so "a!b@c; d!e@f" gives two masks and an empty text gives
    // none.
    const QStringList parts =
        QString::fromStdString(text).split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts);
    for (const QString& part : parts) masks.push_back(part.toStdString());
    return masks;
}

}  // namespace

bool CCloudEngineLink::InUse() {
    return cloud_.InUse();
}

void CCloudEngineLink::UploadTag(const CTagInfo& record, int code) {
    cloud_.UploadTag(record, code);
}

void CCloudEngineLink::SyncAll(const CTagTable& table, int code) {
    cloud_.SyncAll(table, code);
}

void CCloudEngineLink::SendAlertEmail(const std::string& to, const std::string& name, int flag) {
    cloud_.SendAlertEmail(to, name, flag);
}

bool CCloudEngineLink::ReplyToTalker(int slaveId, int code, const std::string& text) {
    return cloud_.ReplyToTalker(slaveId, code, text);
}

void CStorePersistence::SaveTag(size_t index, const CTagInfo& record, bool backup) {
    store_.SaveTag(index, record, backup);
}

void CStorePersistence::SaveAllTags(const CTagTable& table) {
    store_.SaveAllTags(table);
}

void CStorePersistence::SaveSettings() {
    // The callback runs at every save, so the values written are those of that moment, not of
    // construction.
    store_.SaveSettings(settings_());
}

void CStorePersistence::Flush() {
    store_.Flush();
}

// Takes bytes 8 to 10 of a random UUID. The top two bits of byte 8 are the fixed variant bits 10,
// so the first byte lies between 0x80 and 0xBF and the id is never all zero; the other 22 bits are
// random.
MasterId FreshMasterId() {
    QByteArray bytes = QUuid::createUuid().toRfc4122();
    return {static_cast<uint8_t>(bytes[8]), static_cast<uint8_t>(bytes[9]),
            static_cast<uint8_t>(bytes[10])};
}

CStoreSettings LoadStickSettings(CTagStore& store, CUsbStick& stick) {
    // A fresh id is made on each call, but it is only the fallback for a file without one. The
    // returned settings still carry the account, interval and beep duration for the host to apply.
    CStoreSettings settings = store.LoadSettings(FreshMasterId());
    stick.newConfig = settings.newConfig;
    stick.oldConfig = settings.oldConfig;
    stick.masterId = settings.masterId;
    return settings;
}

CStoreSettings CurrentSettingsOf(const CUsbStick& stick, const CTagEngine& engine,
                                 int intervalSelection) {
    // Only the five values below are filled in; the rest of the structure, the account included,
    // keeps its defaults.
    CStoreSettings settings;
    settings.masterId = stick.masterId;
    settings.newConfig = stick.newConfig;
    settings.oldConfig = stick.oldConfig;
    // The file gets no negative selection: -1 is stored as kIntervalManual.
    settings.IntervalSel = intervalSelection < 0 ? kIntervalManual : intervalSelection;
    settings.BeepDuration = engine.beepDuration;
    return settings;
}

void ConfigureRemoteChannel(CCloudService& cloud, CUserStore& settings, CTagEngine& engine,
                            QObject* context) {
    std::string url;
    settings.GetString(kServiceUrlValue, &url);
    cloud.SetServiceUrl(ServiceUrlFromSetting(url));
    std::string senders;
    settings.GetString(kRemoteSendersValue, &senders);
    cloud.Channel().SetAllowedSenderMasks(SplitMasks(senders));
    // Qt drops the connection when context is destroyed. The lambda holds references to cloud and
    // engine, so both must exist as long as commands can arrive. Calling this function twice would
    // connect twice, and each command would then run twice.
    QObject::connect(&cloud.Channel(), &CIrcChannel::RemoteCommand, context,
                     [&cloud, &engine](int code, int slaveId, int argument) {
                         // The chat connection can outlive the switch (a logout that failed, a
                         // Cancel with the box ticked, a login answered late); its commands not.
                         if (!cloud.InUse()) {
                             DebugLog("Remote command %d for %d refused: online features off\n",
                                      code, slaveId);
                             // The sender gets an answer even to a refused command, which never
                             // reaches the engine.
                             cloud.ReplyToTalker(slaveId, code, "Err");
                             return;
                         }
                         engine.HandleRemoteCommand(code, slaveId, argument);
                     });
}

void ProtectPlainPassword(const CAccountData& loaded, CTagStore& store) {
    if (loaded.Password.empty()) return;
    // Looks at the file's own text, because the loaded password does not show in which form it was
    // stored.
    std::string stored = store.Ini().GetString("Account", "Password", "", 4096);
    // Leaves an already protected value alone; protecting it again would also rewrite the file at
    // every start.
    if (stored.empty() || IsProtectedSecret(stored)) return;
    std::optional<std::string> protectedValue = ProtectSecret(loaded.Password);
    if (!protectedValue) {
        DebugLog("Stored password left as it was: it cannot be protected.\n");
        return;
    }
    store.Ini().SetString("Account", "Password", *protectedValue);
    // Writes the change out now, so the plain text does not stay in the file until the next save.
    store.Flush();
}

std::optional<std::string> SaveAtClose(CTagStore& store, const CStoreSettings& settings,
                                       const CTagTable& table) {
    // Settings and tags go into the store first, so that the one flush covers both. KeepUnsaved
    // comes last because it depends on how that flush went.
    store.SaveSettings(settings);
    store.SaveAllTags(table);
    store.Flush();
    return store.KeepUnsaved();
}

void ApplyEnginePreferences(CTagEngine& engine, const Preferences& preferences) {
    engine.health.SetBatteryThreshold(preferences.batteryThreshold);
    engine.health.SetQuietHours(preferences.quiet);
    engine.batteryEmail = preferences.batteryEmail;
}

std::string UnreadableDataFileText(const CTagStore& store) {
    return "The data file " + store.DataFilePath() +
           " cannot be read: " + CTagStore::ReadErrorText(store.DataFileReadError()) +
           ".\n\nKestrova closes and leaves it as it is. Repair it or move it away, or start "
           "Kestrova with /Data and another data file.";
}

std::string FlushFailedText(const CTagStore& store, const std::string& reason) {
    return "Not saved to " + store.DataFilePath() + ": " + reason;
}

std::string UnsavedAtCloseText(const CTagStore& store, const std::string& keptPath) {
    std::string text = "Kestrova could not save its data to " + store.DataFilePath() + ": " +
                       CTagStore::WriteErrorText(store.LastFlushError()) + ".\n\n";
    // An empty path means that keeping a copy failed as well, so the text must not promise an
    // offer at the next start.
    if (keptPath.empty())
        return text + "This run's changes could not be kept anywhere else either.";
    return text + "This run's data was kept in " + keptPath +
           ". Kestrova offers to take it back the next time it starts.";
}

std::string OfferKeptText(const CKeptCopy& copy) {
    return "When Kestrova last ran, it could not save its data to " + copy.dataFilePath + " (" +
           copy.reason + "). That run's data was kept in " + copy.path +
           ".\n\nTake it back now? No leaves it there and asks again at the next start.";
}

void CStickPump::Drain() {
    inbox_.Woken();
    // One at a time from the inbox itself: a box opened while handling one runs its own loop,
    // which takes the next ones in order.
    for (int n = 0; n < kStickMessagesPerTurn; ++n) {
        std::optional<StickMessage> message = inbox_.Take();
        if (!message) break;
        // Counted before handling, so the total includes messages of unknown type and those taken
        // by a nested run of this function.
        ++handled_;
        Handle(*message);
    }
    // Asks for another wake-up if the limit left messages behind; without it they would sit there
    // until a new one arrived.
    inbox_.WakeAgainIfAny();
}

void CStickPump::Handle(const StickMessage& message) {
    switch (message.message) {
        case WM_PACKET_IN:
            // The two flags become enumerations here, so that they cannot be swapped unnoticed in
            // the call.
            engine_.HandleInReport(message.report,
                                   message.answersListen ? ListenAnswer::kYes : ListenAnswer::kNo,
                                   message.asked ? ReportAsked::kYes : ReportAsked::kNo);
            break;
        case WM_READ_FAILED: {
            // OnReadFailed may close the stick. The state is taken beforehand so that the engine
            // hears of the change from open to closed once, and not again for failures that arrive
            // when the stick is already closed.
            bool wasOpen = stick_.IsOpen();
            link_.OnReadFailed(message.error);
            if (wasOpen && !stick_.IsOpen()) engine_.OnStickClosed();
            break;
        }
        case WM_WRITE_FAILED:
            // Unlike a failed read, this goes to the link controller alone.
            link_.OnWriteFailed(message.error);
            break;
        default:
            break;
    }
}

void CHostTimers::Start(int id, int periodMs) {
    // A reference into the map: a new id gets a null entry, and the assignment below fills it in
    // place.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(owner_);
        // The connection is made only at creation; repeating it on each start would multiply the
        // ticks. The lambda captures this object, which must therefore exist whenever a timer can
        // fire.
        QObject::connect(timer, &QTimer::timeout, owner_, [this, id] { tick_(id); });
    }
    // Repeats until killed. Start(3, 1000) followed by Start(3, 250) leaves one timer with a
    // period of 250 ms.
    timer->start(periodMs);
}

void CHostTimers::Kill(int id) {
    auto it = timers_.find(id);
    // An unknown id is ignored. The stopped timer stays in the map for the next Start, and its
    // owner deletes it.
    if (it != timers_.end()) it->second->stop();
}

void CHostTimers::StopAll() {
    // Entries are kept, so a later Start works as before.
    for (auto& [id, timer] : timers_) timer->stop();
}

}  // namespace kestrova
