#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/RadioConfig.h"
#include "model/TagInfo.h"
#include "model/TagTable.h"
#include "platform/Files.h"
#include "store/IniFile.h"
#include "store/KeptData.h"

namespace kestrova {

inline constexpr int32_t kDefaultIntervalSel = 6;  // "Manual"
inline constexpr int32_t kDefaultBeepDuration = 115;
inline constexpr size_t kMaxTagSections = 256;
inline constexpr size_t kMaxTagTextChars = 1022;
inline constexpr size_t kMaxAccountChars = 254;
inline constexpr size_t kMaxDataFileBytes = 64u << 20;

struct CAccountData {
    std::string Email;
    std::string Password;  // plain, in memory only
    bool DontConn = false;
    // A protected password was found but could not be decrypted (other user's key, altered).
    bool passwordUnreadable = false;
};

struct CStoreSettings {
    MasterId masterId{};
    CRadioConfig newConfig;
    CRadioConfig oldConfig;
    int32_t IntervalSel = kDefaultIntervalSel;
    int32_t BeepDuration = kDefaultBeepDuration;
    CAccountData account;
};

// The data file and its private working copy. Every read and write goes to the working copy,
// held in memory and written out whole before each flush; the data file changes only by Flush,
// which replaces it atomically.
class CTagStore {
public:
    struct Location {
        std::string dataFilePath;
        std::string workingPath;  // empty when there is no private folder to hold it
        // The folder of the data file is made (0700) when missing: the user's data folder.
        bool createDataFolder = false;
        // Where a copy of data that could not be saved is kept at a close; empty: beside the
        // working copy only.
        std::string keptFolder{};
    };
    // `dataPath` from the command line, else the program file + ".data"; the working copy
    // "KestrovaDataCache_PID%x.data" in `privateFolder` (trailing slashes removed).
    static Location Locate(std::string_view dataPath, std::string_view programPath,
                           std::string_view privateFolder, uint32_t processId);
    // The data file when the command line names none: beside the program while its folder can be
    // written (a portable copy), else "Kestrova/kestrova.data" in `dataHome` (an installed one).
    static std::string DefaultDataFile(const std::string& programPath, const std::string& dataHome,
                                       bool* inDataHome = nullptr);

    // Locates from the running program and the private runtime folder, then copies the data file
    // to the working copy (a missing data file is no error: everything reads as defaults).
    explicit CTagStore(std::string_view dataPath);
    explicit CTagStore(Location location);
    // Deletes the working copy, unless KeepUnsaved kept it; the data file is left as the last
    // flush made it.
    ~CTagStore();
    CTagStore(const CTagStore&) = delete;
    CTagStore& operator=(const CTagStore&) = delete;

    const std::string& WorkingPath() const { return location_.workingPath; }
    const std::string& DataFilePath() const { return location_.dataFilePath; }

    // The working copy for the other INI users (account dialog, migration).
    CIniFile& Ini() { return Edit(); }
    const CIniFile& Ini() const { return ini_; }

    // Writes the working copy to disk when it has changed. 0 or errno.
    int SyncWorkingCopy();
    // Replaces the data file with the working copy. 0 or errno; a failure keeps the working copy,
    // marks it as holding unsaved data, tells the failure handler, and the next flush tries again.
    int Flush();
    // Told of every failed flush, with the reason as text.
    void SetFlushFailureHandler(std::function<void(int error, const std::string& reason)> handler) {
        onFlushFailed_ = std::move(handler);
    }
    int LastFlushError() const { return lastFlushError_; }
    // The data file existed but could not be read (0 when it was read or is not there yet).
    // Nothing is ever written over such a file.
    int DataFileReadError() const { return dataFileReadError_; }
    // Why the data file could not be read or written, for the user.
    static std::string ReadErrorText(int error);
    static std::string WriteErrorText(int error);

    // At a close whose last flush failed and whose data the data file does not hold: writes it to
    // a kept copy (the kept folder, else beside the working copy) that the next start offers to
    // take back. Returns where it is; nothing when there was nothing to keep. When no copy can be
    // written the working copy itself stays.
    std::optional<std::string> KeepUnsaved();
    // Removes what killed runs left: their working copies and temporary files of their flushes.
    size_t RemoveLeftovers() const;
    // Kept data of earlier runs for this data file, newest first.
    std::vector<CKeptCopy> KeptCopies() const;
    // Makes the kept data this run's data and flushes it (0 or errno). The kept copy goes once a
    // flush has put its data in the data file, or a later kept copy holds it.
    int TakeBack(const CKeptCopy& copy);

    CStoreSettings LoadSettings(const MasterId& defaultMasterId) const;
    void SaveSettings(const CStoreSettings& settings);
    CRadioConfig LoadRadioConfig(std::string_view section) const;
    void SaveRadioConfig(std::string_view section, const CRadioConfig& config);

    // Refreshes the working copy from the data file, then fills `table`. Every "Tag%d" section
    // from 0 to 255 whose ID is not 255 is taken, so records behind a gap left by an
    // unassociation are not lost.
    void LoadTags(CTagTable& table);
    // One record into "Tag%d"; with `backup`, the section is removed and the record goes to
    // "Tag%d_backup_%d_%d_%d_%d" (index, local date, milliseconds since boot) instead.
    void SaveTag(size_t index, const CTagInfo& record, bool backup);
    void SaveAllTags(const CTagTable& table);
    // The password is stored protected; when no protection key can be had it is not stored at
    // all rather than in plain text.
    void WriteAccount(std::string_view email, std::string_view password, bool dontConn);

    // The table part of LoadTags, on a profile already in memory.
    static void LoadTagsFrom(const CIniFile& ini, CTagTable& table);
    static CTagInfo ReadTag(const CIniFile& ini, std::string_view section);
    static void WriteTag(CIniFile& ini, std::string_view section, const CTagInfo& record);

private:
    void LoadDataFile();
    // The "Tag%d" number that holds the record at a table index in the working copy.
    size_t SectionOf(size_t index);

    // Every change of the file in memory goes through here.
    CIniFile& Edit() {
        editedSinceRead_ = true;
        return ini_;
    }
    bool HoldsTheFileAsRead() const;

    Location location_;
    CIniFile ini_;
    std::optional<FileStamp> readStamp_;  // of the data file last read
    int64_t readAtNs_ = 0;                // when, on the clock file times are taken from
    bool editedSinceRead_ = false;
    // The data file existed but could not be read: never replace it with what we have, which
    // would throw away every record in it.
    int dataFileReadError_ = 0;
    bool workingCopyWritten_ = false;
    int lastFlushError_ = 0;
    std::string lastFlushReason_;
    std::string markerReason_;  // what the kept marker beside the working copy says; empty: none
    // The memory holds data the data file does not: a flush failed or data was taken back.
    bool unsaved_ = false;
    // What the data file is known to hold (as read, or as last flushed).
    std::optional<std::string> dataFileText_;
    std::string takenBack_;  // a kept copy taken into this run, until its data is safe
    bool keepWorkingCopy_ = false;
    std::function<void(int, const std::string&)> onFlushFailed_;
    // Section numbers of the table's records, ascending. They differ from the table indices
    // once a record was taken out or loaded from behind a gap, until the next full save.
    std::vector<size_t> sectionOfRecord_;
};

}  // namespace kestrova
