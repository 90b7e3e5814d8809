#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class CUserValueType {
    Dword,   // 32-bit number
    String,  // text
    Other,   // a value this program does not write (kept as it is, read as the wrong type)
};

struct CUserValue {
    std::string name;
    CUserValueType type = CUserValueType::String;
    uint32_t dword = 0;
    std::string text;  // the string, or for Other the stored form

    bool operator==(const CUserValue&) const = default;
};

struct CUserDword {
    std::string_view name;
    uint32_t value = 0;
};

enum class CUserReadResult {
    Ok,
    Missing,    // no such value, or the key or store is not there
    WrongType,  // a value of that name exists with another type
};

// The per-user settings store standing in for the registry key Software\Dunmarrow\Kestrova and
// its subkeys. A key is a folder under $XDG_CONFIG_HOME/Dunmarrow/Kestrova/ and its values are
// one text file in it. Value names match without regard to ASCII case, as registry names do.
// Every change reads, changes and atomically replaces the file under an exclusive file lock, so
// several processes may write at once without losing a value; reads need no lock.
class CUserStore {
public:
    static constexpr size_t kMaxNameBytes = 16383;
    static constexpr size_t kMaxValueBytes = 1u << 20;
    static constexpr size_t kMaxFileBytes = 8u << 20;

    // $XDG_CONFIG_HOME/Dunmarrow/Kestrova, empty when no config folder is known.
    static std::string DefaultRoot();

    // `subkey` is empty for the application key, else "Instances", "CmdLines", ... (levels
    // separated by '/' or '\'). A name with an empty level, or a level that starts with '.',
    // gives a store that is not valid: every read misses and every write fails with EINVAL.
    explicit CUserStore(std::string_view subkey = {}, std::string root = DefaultRoot());

    bool IsValid() const { return !folder_.empty(); }
    const std::string& Folder() const { return folder_; }
    bool Exists() const;
    // Creates the key (and its parents); 0 or errno.
    int Create();

    CUserReadResult GetDword(std::string_view name, uint32_t* value) const;
    CUserReadResult GetString(std::string_view name, std::string* value) const;
    // Writes create the key when it is missing. 0 or errno; a failed write leaves the old value.
    int SetDword(std::string_view name, uint32_t value);
    // Several in one change of the file: every one is written, or none.
    int SetDwords(std::span<const CUserDword> values);
    int SetString(std::string_view name, std::string_view value);
    // 0 when deleted, ENOENT when there was no such value.
    int DeleteValue(std::string_view name);
    // Every value, in the order they were first written.
    std::vector<CUserValue> ListValues() const;
    // GetDword on values ListValues gave, for reading several with one read of the file.
    static CUserReadResult FindDword(const std::vector<CUserValue>& values, std::string_view name,
                                     uint32_t* value);
    // Reads and deletes every value in one step, so a value written meanwhile by another process
    // is either returned here or left for the next call, never lost.
    std::vector<CUserValue> TakeAllValues();

private:
    std::string ValuesPath() const { return folder_ + "/.values"; }
    std::string LockPath() const { return folder_ + "/.lock"; }
    template <typename Change>
    int Modify(Change change);

    std::string folder_;
};

// The file format, open for tests and tools: one value a line, "dword:NAME=DECIMAL" or
// "sz:NAME=TEXT", with backslash escapes for '\', '=', control bytes and line breaks. Lines that
// do not parse are kept as they are; later duplicates of a name are ignored.
struct CUserValueFile {
    std::vector<CUserValue> values;
    std::vector<std::string> keptLines;  // lines that did not parse, written back unchanged

    static CUserValueFile Parse(std::string_view text);
    std::string Serialize() const;
    CUserValue* Find(std::string_view name);
    CUserValue& FindOrAdd(std::string_view name);
};

}  // namespace kestrova
