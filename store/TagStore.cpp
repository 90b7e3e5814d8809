#include "store/TagStore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/Secret.h"

namespace kestrova {
namespace {

constexpr std::string_view kMasterIdSection = "MasterID";
constexpr std::string_view kSettingSection = "Setting";
constexpr std::string_view kAccountSection = "Account";
constexpr std::string_view kNewConfigSection = "NewConfig";
constexpr std::string_view kOldConfigSection = "OldConfig";
// A protected password is longer than the plain one; this bounds what is read before decrypting.
constexpr size_t kMaxStoredPasswordChars = 4096;

// A file as this program writes it: read with other line ends, it still holds the same data.
std::string AsWritten(const std::string& text) {
    CIniFile file;
    file.Parse(text);
    return file.Serialize();
}

std::string TagSection(size_t index) {
    return "Tag" + std::to_string(index);
}

bool ReadFlag(const CIniFile& ini, std::string_view section, std::string_view key,
              bool defaultValue) {
    return ini.GetInt(section, key, defaultValue ? 1 : 0) != 0;
}

void WriteFlag(CIniFile& ini, std::string_view section, std::string_view key, bool value) {
    ini.SetString(section, key, value ? "1" : "0");
}

}  // namespace

CTagStore::Location CTagStore::Locate(std::string_view dataPath, std::string_view programPath,
                                      std::string_view privateFolder, uint32_t processId) {
    Location location;
    location.dataFilePath =
        dataPath.empty() ? std::string(programPath) + ".data" : std::string(dataPath);
    if (!privateFolder.empty()) {
        std::string folder(privateFolder);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder == "/") folder.clear();
        char name[64];
        snprintf(name, sizeof name, "/KestrovaDataCache_PID%x.data", processId);
        location.workingPath = folder + name;
    }
    return location;
}

std::string CTagStore::DefaultDataFile(const std::string& programPath, const std::string& dataHome,
                                       bool* inDataHome) {
    // An installed program's folder belongs to the system: its data goes to the user's folder.
    const bool portable = !programPath.empty() && IsWritable(FolderOf(programPath));
    const bool useDataHome = !portable && !dataHome.empty();
    if (inDataHome) *inDataHome = useDataHome;
    return useDataHome ? dataHome + "/Kestrova/kestrova.data" : programPath + ".data";
}

CTagStore::CTagStore(std::string_view dataPath)
    : CTagStore([&] {
          int error = 0;
          std::string folder = PrivateRuntimeDir(&error);
          if (folder.empty()) DebugLog("No private folder for the working copy err=%d.\n", error);
          const std::string program = ProgramPath();
          const std::string dataHome = DataHome();
          bool inDataHome = false;
          std::string path(dataPath);
          if (path.empty()) path = DefaultDataFile(program, dataHome, &inDataHome);
          Location location = Locate(path, program, folder, ProcessId());
          location.createDataFolder = inDataHome;
          // The private folder may be gone at the next log-in; kept data must outlive it.
          if (!dataHome.empty()) location.keptFolder = dataHome + "/Kestrova";
          return location;
      }()) {}

CTagStore::CTagStore(Location location) : location_(std::move(location)) {
    LoadDataFile();
}

CTagStore::~CTagStore() {
    // Whoever closes without asking still loses nothing.
    if (unsaved_) KeepUnsaved();
    if (!location_.workingPath.empty() && !keepWorkingCopy_) {
        RemoveFile(location_.workingPath);
        RemoveKeptMarker(location_.workingPath);
    }
}

std::string CTagStore::ReadErrorText(int error) {
    switch (error) {
        case EINVAL:
            return "it is not a regular file (a folder, a pipe or a device)";
        case EFBIG:
            return "it is larger than " + std::to_string(kMaxDataFileBytes >> 20) + " MB";
        case ELOOP:
            return "its links form a loop";
        default:
            return std::generic_category().message(error);
    }
}

std::string CTagStore::WriteErrorText(int error) {
    return std::generic_category().message(error);
}

void CTagStore::LoadDataFile() {
    std::string text;
    // The data file is the user's own file wherever the user put it; a link to it is followed.
    FileStamp stamp;
    // Before the stamp is taken: a write while the file is read then counts as after the read.
    readAtNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    int error =
        ReadWholeFile(location_.dataFilePath, text,
                      {.maxBytes = kMaxDataFileBytes, .followLinks = true, .stamp = &stamp});
    readStamp_.reset();
    if (error == 0) readStamp_ = stamp;
    editedSinceRead_ = false;
    dataFileReadError_ = (error == 0 || error == ENOENT) ? 0 : error;
    if (dataFileReadError_ != 0) DebugLog("Data file not readable err=%d.\n", error);
    dataFileText_.reset();
    if (error == 0) dataFileText_ = text;
    ini_.Parse(std::move(text));
    workingCopyWritten_ = false;
    if (error == 0) {
        // A copy of the data file as it was, as every later reader of the working copy expects.
        ini_.ClearDirty();
        SyncWorkingCopy();
        workingCopyWritten_ = true;
    } else if (!location_.workingPath.empty()) {
        RemoveFile(location_.workingPath);
    }
}

int CTagStore::SyncWorkingCopy() {
    if (location_.workingPath.empty()) return ENOENT;
    if (workingCopyWritten_ && !ini_.IsDirty()) return 0;
    // The private folder is ours alone and the copy is scratch: replacing it without syncing is
    // enough, and the rename never writes through a link planted at its name.
    int error = ReplaceFileAtomically(location_.workingPath, ini_.Serialize(), {.durable = false});
    if (error != 0) {
        DebugLog("Working copy not written err=%d.\n", error);
        return error;
    }
    workingCopyWritten_ = true;
    ini_.ClearDirty();
    return 0;
}

int CTagStore::Flush() {
    const std::string contents = ini_.Serialize();
    if (!location_.workingPath.empty() && (ini_.IsDirty() || !workingCopyWritten_)) {
        if (ReplaceFileAtomically(location_.workingPath, contents, {.durable = false}) == 0) {
            workingCopyWritten_ = true;
            ini_.ClearDirty();
        }
    }
    int error = dataFileReadError_;
    // A data file reached through a link (a synced folder, say) is replaced where the link
    // points, so the link stays and its target keeps getting the data; a dangling link gets its
    // file made there.
    std::string target;
    if (error == 0) target = FinalLinkTarget(location_.dataFilePath, &error);
    if (error == 0 && location_.createDataFolder && !PathExists(FolderOf(target))) {
        error = MakeFolders(FolderOf(target), 0700);
    }
    if (error == 0 && PathExists(target)) {
        error = WriteAccess(target);  // a read-only data file stays as it is
    }
    // The data file is written from the same bytes as the working copy, so it still gets the
    // latest state when the working copy could not be written.
    if (error == 0) error = ReplaceFileAtomically(target, contents);
    lastFlushError_ = error;
    if (error == 0) {
        DebugLog("Flush Ini SUCCESS.\n");
        dataFileText_ = contents;
        lastFlushReason_.clear();
        if (unsaved_ && !location_.workingPath.empty()) RemoveKeptMarker(location_.workingPath);
        markerReason_.clear();
        unsaved_ = false;
        if (!takenBack_.empty()) RemoveKeptCopy(takenBack_);
        takenBack_.clear();
        return 0;
    }
    DebugLog("Flush Ini FAILED err=%d.\n", error);
    const std::string reason = WriteErrorText(error);
    // Should this run end without closing, the next start finds the data and offers it. The
    // marker is written once per failure reason: every answer of a tag flushes again.
    if (workingCopyWritten_ && markerReason_ != reason) {
        WriteKeptMarker(location_.workingPath, location_.dataFilePath, reason);
        markerReason_ = reason;
    }
    lastFlushReason_ = reason;
    unsaved_ = true;
    if (onFlushFailed_) onFlushFailed_(error, lastFlushReason_);
    return error;
}

std::optional<std::string> CTagStore::KeepUnsaved() {
    if (!unsaved_) return std::nullopt;
    const std::string contents = ini_.Serialize();
    // Nothing would be lost.
    if (dataFileText_ && AsWritten(*dataFileText_) == contents) return std::nullopt;
    const std::string reason =
        lastFlushReason_.empty() ? WriteErrorText(lastFlushError_) : lastFlushReason_;
    std::vector<std::string> folders;
    if (!location_.keptFolder.empty() && MakeFolders(location_.keptFolder, 0700) == 0)
        folders.push_back(location_.keptFolder);
    if (!location_.workingPath.empty()) folders.push_back(FolderOf(location_.workingPath));
    for (const std::string& folder : folders) {
        std::string path;
        for (int n = 0; n < 100 && (path.empty() || PathExists(path)); ++n) {
            char name[96];
            snprintf(name, sizeof name, "/%s%x_%lld%s%.0d.data", kKeptCopyPrefix, ProcessId(),
                     static_cast<long long>(std::time(nullptr)), n ? "_" : "", n);
            path = folder + name;
        }
        if (ReplaceFileAtomically(path, contents) == 0 &&
            WriteKeptMarker(path, location_.dataFilePath, reason) == 0) {
            // The kept copy holds everything the working copy and a copy taken back held.
            if (!location_.workingPath.empty()) RemoveKeptMarker(location_.workingPath);
            markerReason_.clear();
            if (!takenBack_.empty()) RemoveKeptCopy(takenBack_);
            takenBack_.clear();
            unsaved_ = false;
            return path;
        }
        RemoveKeptCopy(path);
    }
    // No room anywhere else: the working copy stays as it is, marked.
    if (SyncWorkingCopy() == 0 &&
        WriteKeptMarker(location_.workingPath, location_.dataFilePath, reason) == 0) {
        keepWorkingCopy_ = true;
        unsaved_ = false;
        return location_.workingPath;
    }
    return std::string();
}

size_t CTagStore::RemoveLeftovers() const {
    std::vector<std::string> folders;
    if (!location_.workingPath.empty()) folders.push_back(FolderOf(location_.workingPath));
    if (!location_.keptFolder.empty()) folders.push_back(location_.keptFolder);
    return kestrova::RemoveLeftovers(folders, location_.dataFilePath,
                                     [](uint32_t pid) { return IsRunningCopy(pid); });
}

std::vector<CKeptCopy> CTagStore::KeptCopies() const {
    std::vector<std::string> folders;
    if (!location_.keptFolder.empty()) folders.push_back(location_.keptFolder);
    if (!location_.workingPath.empty()) folders.push_back(FolderOf(location_.workingPath));
    return FindKeptCopies(folders, location_.dataFilePath,
                          [](uint32_t pid) { return IsRunningCopy(pid); });
}

int CTagStore::TakeBack(const CKeptCopy& copy) {
    std::string text;
    if (int error = ReadWholeFile(copy.path, text, {.maxBytes = kMaxDataFileBytes}); error != 0)
        return error;
    Edit().Parse(std::move(text));
    workingCopyWritten_ = false;
    unsaved_ = true;
    takenBack_ = copy.path;
    return Flush();  // writes the working copy too
}

CRadioConfig CTagStore::LoadRadioConfig(std::string_view section) const {
    CRadioConfig config;
    config.Freq = static_cast<uint16_t>(ini_.GetInt(section, "Freq", 2401));
    config.AI = static_cast<uint8_t>(ini_.GetInt(section, "AI", 96));
    config.DR = static_cast<uint8_t>(ini_.GetInt(section, "DR", 16));
    return config;
}

void CTagStore::SaveRadioConfig(std::string_view section, const CRadioConfig& config) {
    Edit().SetInt(section, "DR", config.DR);
    Edit().SetInt(section, "AI", config.AI);
    Edit().SetInt(section, "Freq", config.Freq);
}

CStoreSettings CTagStore::LoadSettings(const MasterId& defaultMasterId) const {
    CStoreSettings s;
    s.newConfig = LoadRadioConfig(kNewConfigSection);
    s.oldConfig = LoadRadioConfig(kOldConfigSection);
    const char* idKeys[] = {"ID0", "ID1", "ID2"};
    for (size_t i = 0; i < 3; ++i) {
        s.masterId[i] =
            static_cast<uint8_t>(ini_.GetInt(kMasterIdSection, idKeys[i], defaultMasterId[i]));
    }
    // The account is read as start-up reads it: nothing more once the user opted out, and no
    // password without an e-mail address.
    s.account.DontConn = ini_.GetInt(kAccountSection, "DontConn", 0) != 0;
    if (!s.account.DontConn) {
        s.account.Email = ini_.GetString(kAccountSection, "Email", "", kMaxAccountChars);
        if (!s.account.Email.empty()) {
            std::string stored =
                ini_.GetString(kAccountSection, "Password", "", kMaxStoredPasswordChars);
            std::optional<std::string> plain = UnprotectSecret(stored);
            if (plain) {
                s.account.Password = plain->substr(0, kMaxAccountChars);
            } else {
                s.account.passwordUnreadable = true;
                DebugLog("Password not readable; it must be entered again.\n");
            }
        }
    }
    s.IntervalSel = ini_.GetInt(kSettingSection, "IntervalSel", kDefaultIntervalSel);
    s.BeepDuration = ini_.GetInt(kSettingSection, "BeepDuration", kDefaultBeepDuration);
    return s;
}

void CTagStore::SaveSettings(const CStoreSettings& settings) {
    Edit().SetInt(kMasterIdSection, "ID0", settings.masterId[0]);
    Edit().SetInt(kMasterIdSection, "ID1", settings.masterId[1]);
    Edit().SetInt(kMasterIdSection, "ID2", settings.masterId[2]);
    Edit().SetInt(kSettingSection, "IntervalSel", settings.IntervalSel);
    Edit().SetInt(kSettingSection, "BeepDuration", settings.BeepDuration);
    Edit().SetInt(kSettingSection, "EnableEmails", 1);  // e-mail alerts are always allowed
    SaveRadioConfig(kNewConfigSection, settings.newConfig);
    SaveRadioConfig(kOldConfigSection, settings.oldConfig);
}

void CTagStore::WriteAccount(std::string_view email, std::string_view password, bool dontConn) {
    Edit().SetString(kAccountSection, "Email", email);
    std::string stored;
    if (!password.empty()) {
        std::optional<std::string> protectedValue = ProtectSecret(password);
        if (protectedValue) {
            stored = std::move(*protectedValue);
        } else {
            DebugLog("Password not stored: it cannot be protected.\n");
        }
    }
    Edit().SetString(kAccountSection, "Password", stored);
    WriteFlag(Edit(), kAccountSection, "DontConn", dontConn);
}

CTagInfo CTagStore::ReadTag(const CIniFile& ini, std::string_view section) {
    CTagInfo t;
    t.ID = ini.GetInt(section, "ID", kNoSlaveId);
    t.Name = ini.GetString(section, "Name", "Unknown", kMaxTagTextChars);
    t.Comment = ini.GetString(section, "Comment", "Unknown", kMaxTagTextChars);
    t.Alive = ReadFlag(ini, section, "Alive", false);
    t.Beeping = ReadFlag(ini, section, "Beeping", false);
    t.BDD = ini.GetInt(section, "BDD", 0);
    t.Migrating = ReadFlag(ini, section, "Migrating", false);
    t.batADCout = ini.GetInt(section, "batADCout", 0);
    t.arssiADCout = ini.GetInt(section, "arssiADCout", 0);
    const uint64_t now = Clock().FileTimeNow();
    const auto high = static_cast<uint32_t>(ini.GetInt(
        section, "lastCommHigh", static_cast<int32_t>(static_cast<uint32_t>(now >> 32))));
    const auto low = static_cast<uint32_t>(
        ini.GetInt(section, "lastCommLow", static_cast<int32_t>(static_cast<uint32_t>(now))));
    t.lastComm = static_cast<uint64_t>(high) << 32 | low;
    t.tagType = ini.GetInt(section, "tagType", kTagTypeBeeper);
    if (t.IsMotionSensor()) {
        CMotionSensorOptions& m = t.motion;
        m.hmc_email = ini.GetString(section, "hmc_email", "", kMaxTagTextChars);
        m.hmc_send_email = ReadFlag(ini, section, "hmc_send_email", false);
        m.hmc_beep_pc = ReadFlag(ini, section, "hmc_beep_pc", true);
        m.hmc_beep_pc_loop = ReadFlag(ini, section, "hmc_beep_pc_loop", false);
        m.hmc_beep_pc_vol = ini.GetInt(section, "hmc_beep_pc_vol", 255);
        m.hmc_beep_tag = ReadFlag(ini, section, "hmc_beep_tag", false);
        m.hmc_beep_tag_autostop = ReadFlag(ini, section, "hmc_beep_tag_autostop", true);
        m.hmc_sensitivity = ini.GetInt(section, "hmc_sensitivity", 50);
        m.hmc_interval = ini.GetInt(section, "hmc_interval", 2);
        m.hmc_doormode = ReadFlag(ini, section, "hmc_doormode", true);
        if (m.hmc_doormode) {
            m.hmc_doordelay = ini.GetInt(section, "hmc_doordelay", 0);
            m.hmc_doorangle = ini.GetInt(section, "hmc_doorangle", 3);
            m.hmc_az_x = ini.GetDouble(section, "hmc_az_x", 0.0);
            m.hmc_az_y = ini.GetDouble(section, "hmc_az_y", 0.0);
            m.hmc_az_z = ini.GetDouble(section, "hmc_az_z", 0.0);
        }
    }
    CBasicTagOptions& b = t.basic;
    b.email = ini.GetString(section, "email", "", kMaxTagTextChars);
    b.send_email = ReadFlag(ini, section, "send_email", false);
    b.beep_pc = ReadFlag(ini, section, "beep_pc", true);
    b.beep_pc_vol = ini.GetInt(section, "beep_pc_vol", 255);
    return t;
}

void CTagStore::WriteTag(CIniFile& ini, std::string_view section, const CTagInfo& t) {
    ini.SetInt(section, "ID", t.ID);
    ini.SetString(section, "Name", t.Name);
    ini.SetString(section, "Comment", t.Comment);
    WriteFlag(ini, section, "Alive", t.Alive);
    WriteFlag(ini, section, "Beeping", t.Beeping);
    ini.SetInt(section, "BDD", t.BDD);
    WriteFlag(ini, section, "Migrating", t.Migrating);
    ini.SetInt(section, "batADCout", t.batADCout);
    ini.SetInt(section, "arssiADCout", t.arssiADCout);
    ini.SetInt(section, "lastCommHigh",
               static_cast<int32_t>(static_cast<uint32_t>(t.lastComm >> 32)));
    ini.SetInt(section, "lastCommLow", static_cast<int32_t>(static_cast<uint32_t>(t.lastComm)));
    ini.SetInt(section, "tagType", t.tagType);
    if (t.IsMotionSensor()) {
        const CMotionSensorOptions& m = t.motion;
        ini.SetString(section, "hmc_email", m.hmc_email);
        WriteFlag(ini, section, "hmc_send_email", m.hmc_send_email);
        WriteFlag(ini, section, "hmc_beep_pc", m.hmc_beep_pc);
        WriteFlag(ini, section, "hmc_beep_pc_loop", m.hmc_beep_pc_loop);
        ini.SetInt(section, "hmc_beep_pc_vol", m.hmc_beep_pc_vol);
        WriteFlag(ini, section, "hmc_beep_tag", m.hmc_beep_tag);
        WriteFlag(ini, section, "hmc_beep_tag_autostop", m.hmc_beep_tag_autostop);
        ini.SetInt(section, "hmc_sensitivity", m.hmc_sensitivity);
        ini.SetInt(section, "hmc_interval", m.hmc_interval);
        WriteFlag(ini, section, "hmc_doormode", m.hmc_doormode);
        if (m.hmc_doormode) {
            ini.SetInt(section, "hmc_doordelay", m.hmc_doordelay);
            ini.SetInt(section, "hmc_doorangle", m.hmc_doorangle);
            ini.SetDouble(section, "hmc_az_x", m.hmc_az_x);
            ini.SetDouble(section, "hmc_az_y", m.hmc_az_y);
            ini.SetDouble(section, "hmc_az_z", m.hmc_az_z);
        }
    }
    const CBasicTagOptions& b = t.basic;
    ini.SetString(section, "email", b.email);
    WriteFlag(ini, section, "send_email", b.send_email);
    WriteFlag(ini, section, "beep_pc", b.beep_pc);
    ini.SetInt(section, "beep_pc_vol", b.beep_pc_vol);
}

void CTagStore::LoadTags(CTagTable& table) {
    // Data taken back, or not saved, is newer than the data file. The file read at the start is
    // read again only when it changed since, on disk or here.
    if (!unsaved_ && !HoldsTheFileAsRead()) LoadDataFile();
    LoadTagsFrom(ini_, table);
    sectionOfRecord_.clear();
    for (size_t i = 0; i < kMaxTagSections; ++i) {
        if (ini_.GetInt(TagSection(i), "ID", kNoSlaveId) != kNoSlaveId)
            sectionOfRecord_.push_back(i);
    }
}

bool CTagStore::HoldsTheFileAsRead() const {
    // File times move in steps (two seconds on a FAT stick): a file changed shortly before it
    // was read may have changed again since and kept its stamp.
    constexpr int64_t kSettledNs = 2000000000;
    FileStamp now;
    return !editedSinceRead_ && readStamp_ && readStamp_->modifiedNs + kSettledNs < readAtNs_ &&
           StampOf(location_.dataFilePath, now) && now == *readStamp_;
}

size_t CTagStore::SectionOf(size_t index) {
    // A record the file does not hold yet goes after the last one it does.
    while (sectionOfRecord_.size() <= index) {
        sectionOfRecord_.push_back(sectionOfRecord_.empty() ? 0 : sectionOfRecord_.back() + 1);
    }
    return sectionOfRecord_[index];
}

void CTagStore::LoadTagsFrom(const CIniFile& ini, CTagTable& table) {
    table.Clear();
    for (size_t i = 0; i < kMaxTagSections; ++i) {
        const std::string section = TagSection(i);
        if (ini.GetInt(section, "ID", kNoSlaveId) == kNoSlaveId) continue;
        CTagInfo record = ReadTag(ini, section);
        if (!record.motion.hmc_email.empty()) {
            table.knownEmailAddresses().insert(record.motion.hmc_email);
        }
        table.Append(std::move(record));
    }
}

void CTagStore::SaveTag(size_t index, const CTagInfo& record, bool backup) {
    // After a removal the records behind it still sit in their old sections; writing by table
    // index would overwrite a neighbour and leave a stale copy of this record behind.
    const std::string section = TagSection(SectionOf(index));
    if (!backup) {
        WriteTag(Edit(), section, record);
        return;
    }
    Edit().DeleteSection(section);
    // The record leaves the table next.
    sectionOfRecord_.erase(sectionOfRecord_.begin() + static_cast<std::ptrdiff_t>(index));
    const LocalDate today = Clock().Today();
    char name[96];
    snprintf(name, sizeof name, "Tag%d_backup_%d_%d_%d_%d", static_cast<int>(index), today.year,
             today.month, today.day, static_cast<int>(Clock().TickCountMs()));
    WriteTag(Edit(), name, record);
}

void CTagStore::SaveAllTags(const CTagTable& table) {
    for (size_t i = 0; i < kMaxTagSections; ++i) Edit().DeleteSection(TagSection(i));
    sectionOfRecord_.clear();
    for (size_t i = 0; i < table.size(); ++i) {
        WriteTag(Edit(), TagSection(i), table[i]);
        sectionOfRecord_.push_back(i);
    }
}

}  // namespace kestrova
