#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrova {

// Signed decimal as the profile functions read it: leading blanks skipped, an optional sign, then
// digits up to the first non-digit; no digits gives 0; values beyond 32 bits wrap.
int32_t ParseProfileInt(std::string_view text);
// A standard text-to-double conversion, independent of the C locale; 0 when nothing parses.
double ParseProfileDouble(std::string_view text);
std::string FormatProfileInt(int32_t value);    // "%d"
std::string FormatProfileDouble(double value);  // "%f", always with a decimal point

// An INI file held in memory with the semantics of the private-profile functions: section and key
// names match without regard to ASCII case, the first of duplicate sections or keys wins, a write
// replaces or adds one key, deleting a section removes it whole. Values are kept byte for byte;
// lines the parser does not understand are kept as they are and written back.
class CIniFile {
public:
    static constexpr size_t kUnbounded = static_cast<size_t>(-1);

    CIniFile();
    ~CIniFile();
    CIniFile(CIniFile&&) noexcept;
    CIniFile& operator=(CIniFile&&) noexcept;

    // Replaces the whole content. Never fails: any bytes parse to something.
    void Parse(std::string text);
    void Clear();
    // The file as it would be written: CRLF line ends, as the profile functions write them.
    std::string Serialize() const;

    // The stored value, or nothing when the section or key is missing. Valid until the next
    // change of the file.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
    // At most `maxChars` characters of the value, or `defaultValue` when missing.
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue, size_t maxChars = kUnbounded) const;
    int32_t GetInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
    double GetDouble(std::string_view section, std::string_view key, double defaultValue) const;
    bool HasSection(std::string_view section) const;
    // Names of the sections in file order, duplicates included.
    std::vector<std::string> SectionNames() const;

    // False (and nothing written) for names that cannot be stored: empty, or holding a line
    // break, a key holding '=' or a section holding ']'. Line breaks in a value become blanks,
    // since no INI value can hold one and the rest of the file must stay intact.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    bool SetInt(std::string_view section, std::string_view key, int32_t value);
    bool SetDouble(std::string_view section, std::string_view key, double value);
    // Removes every section of that name.
    void DeleteSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

    // Set by every change, cleared by the owner once it has written the file.
    bool IsDirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }

private:
    struct Entry;
    struct Section;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    Section* FindSection(std::string_view name) const;
    Section* LookUpSection(std::string_view name) const;  // FindSection past its shortcut
    Section& SectionForWrite(std::string_view name);
    void Compact();

    // The text last parsed; entries read from it refer into it until they are written. Held
    // through a pointer so that moving the object never moves the characters.
    std::unique_ptr<std::string> text_;
    // Sections in file order; a deleted one stays as a gap until the next compaction so that
    // deleting many sections never moves the rest each time. The first section has no header:
    // it holds whatever comes before the first one that has.
    std::vector<std::unique_ptr<Section>> sections_;
    // The first section of each name; later ones of the same name hang off it in file order.
    std::unordered_map<std::string, Section*, NameHash, NameEqual> byName_;
    mutable Section* lastSection_ = nullptr;
    bool byteOrderMark_ = false;
    size_t removed_ = 0;
    bool dirty_ = false;
};

}  // namespace kestrova
