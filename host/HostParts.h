#pragma once

// What every host of the engine wires alike, the window and the headless host: the online
// service as the engine sees it, the remote command channel's settings, the stick's messages on
// the host's thread, the host's timers and the texts around the data file.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "stick/StickInbox.h"
#include "stick/StickLinkController.h"
#include "stick/UsbStick.h"
#include "store/Preferences.h"
#include "store/TagStore.h"
#include "tags/EngineInterfaces.h"

class QTimer;

namespace kestrova {

class CCloudService;
class CTagEngine;
class CUserStore;

// Exit code of a run that ended because its data file could not be read.
inline constexpr int kEndCodeDataFileUnreadable = 1;

// The engine's view of the online service.
class CCloudEngineLink final : public IOnlineService {
public:
    explicit CCloudEngineLink(CCloudService& cloud) : cloud_(cloud) {}
    bool InUse() override;
    void UploadTag(const CTagInfo& record, int code) override;
    void SyncAll(const CTagTable& table, int code) override;
    void SendAlertEmail(const std::string& to, const std::string& name, int flag) override;
    bool ReplyToTalker(int slaveId, int code, const std::string& text) override;

private:
    CCloudService& cloud_;
};

// The working copy of the data file, as the engine saves to it; the settings are the host's.
class CStorePersistence final : public ITagPersistence {
public:
    CStorePersistence(CTagStore& store, std::function<CStoreSettings()> settings)
        : store_(store), settings_(std::move(settings)) {}
    void SaveTag(size_t index, const CTagInfo& record, bool backup) override;
    void SaveAllTags(const CTagTable& table) override;
    void SaveSettings() override;
    void Flush() override;

private:
    CTagStore& store_;
    std::function<CStoreSettings()> settings_;
};

// A data file without a master id gets bytes of a fresh random identifier, once.
MasterId FreshMasterId();

// Reads the radio configurations and the master id into the stick; the rest is the host's.
CStoreSettings LoadStickSettings(CTagStore& store, CUsbStick& stick);

// What the data file's settings are now; `intervalSelection` < 0 is "Manual".
CStoreSettings CurrentSettingsOf(const CUsbStick& stick, const CTagEngine& engine,
                                 int intervalSelection);

// The service's address and the chat senders allowed to command the tags, from the per-user
// settings; the channel's commands go to the engine while `context` lives.
void ConfigureRemoteChannel(CCloudService& cloud, CUserStore& settings, CTagEngine& engine,
                            QObject* context);

// A password an older copy stored in plain text is protected now, not only at the next change
// of the account. When it cannot be protected the file keeps it as it was.
void ProtectPlainPassword(const CAccountData& loaded, CTagStore& store);

// The close's saving: settings, every tag, flush. The path this run's data was kept in when the
// flush failed ("" when it could not be kept), nothing when it was saved.
std::optional<std::string> SaveAtClose(CTagStore& store, const CStoreSettings& settings,
                                       const CTagTable& table);

// What of the desktop options the engine itself follows (both hosts: the battery watch, quiet
// hours, the battery e-mail).
void ApplyEnginePreferences(CTagEngine& engine, const Preferences& preferences);

std::string UnreadableDataFileText(const CTagStore& store);
std::string FlushFailedText(const CTagStore& store, const std::string& reason);
std::string UnsavedAtCloseText(const CTagStore& store, const std::string& keptPath);
std::string OfferKeptText(const CKeptCopy& copy);

// The I/O thread's messages, handled on the host's thread a bounded number per turn, so other
// events get theirs.
class CStickPump {
public:
    CStickPump(CStickInbox& inbox, CUsbStick& stick, CTagEngine& engine, CStickLinkController& link)
        : inbox_(inbox), stick_(stick), engine_(engine), link_(link) {}
    // On the inbox's wake-up.
    void Drain();
    void Handle(const StickMessage& message);
    uint64_t Handled() const { return handled_; }

private:
    CStickInbox& inbox_;
    CUsbStick& stick_;
    CTagEngine& engine_;
    CStickLinkController& link_;
    uint64_t handled_ = 0;
};

// The host's numbered timers (the engine's and the link's), each calling `tick` with its id.
class CHostTimers {
public:
    CHostTimers(QObject* owner, std::function<void(int id)> tick)
        : owner_(owner), tick_(std::move(tick)) {}
    void Start(int id, int periodMs);
    void Kill(int id);
    void StopAll();

private:
    QObject* owner_;
    std::function<void(int)> tick_;
    std::map<int, QTimer*> timers_;
};

}  // namespace kestrova
