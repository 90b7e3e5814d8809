/*
 * Keeps named values in one text file per key folder and turns that file into typed values and
 * back. Reads load and parse the whole file afresh on each call, with nothing cached in the store
 * object, so a caller that wants several values does better to list once and search the list.
 * Writes go through Modify, which takes the lock, parses the file, lets a small callback edit the
 * parsed form and replaces the file only if the callback reports a change. Errors travel as errno
 * numbers, except on reads, where an unreadable file looks like one without values.
 */
#include "store/UserStore.h"
#include "store/Names.h"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/DebugLog.h"
#include "platform/Files.h"

namespace kestrova {
namespace {

// Parse skips this exact line and Serialize writes it first, so it never piles up. With a changed
// text, the header of an existing file would count as an unknown '#' line and be kept below the
// new one.
constexpr std::string_view kHeader = "# Kestrova per-user values";
constexpr std::string_view kDwordTag = "dword:";
constexpr std::string_view kStringTag = "sz:";

// Makes any name or text fit on one line with no bare '=' in it, so the first unescaped '=' ends
// the name: "a=b" becomes "a\=b", and byte 0x1B becomes "\x1b". Bytes from 0x80 up pass through
// unchanged, so UTF-8 text stays readable. A ':' needs no escape because ParseLine splits only at
// the first one, which belongs to the type tag.
void Escape(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '=':
                out += "\\=";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += "\\x";
                    out += kHex[u >> 4];
                    out += kHex[u & 15];
                } else {
                    out += c;
                }
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unescapes up to the first unescaped '=' when `stopAtEquals`; returns false for a malformed
// escape. `consumed` tells how far it read.
bool Unescape(std::string_view text, bool stopAtEquals, std::string& out, size_t& consumed) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && stopAtEquals) break;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is malformed.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case '=':
                out += '=';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // Both digits must lie inside the text: in "\x1b" i is 1 and the size 4, so 3 >= 4
                // is false and the digits give 1 * 16 + 11 = 27. "\x1" has size 3 and is refused.
                if (i + 2 >= text.size()) return false;
                int high = HexDigit(text[i + 1]);
                int low = HexDigit(text[i + 2]);
                if (high < 0 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    // This is the index of the '=' that stopped the loop, or the text's size when none did. It is
    // not set on a malformed escape, when `out` may already hold part of the text.
    consumed = i;
    return true;
}

// Splits a line at its first ':' into tag and rest, then the rest at its first unescaped '=';
// "dword:a:b=1" gives the name "a:b" and the number 1. On false, `value` may already carry the
// name, so the caller must discard it.
bool ParseLine(std::string_view line, CUserValue& value) {
    size_t colon = line.find(':');
    if (colon == line.npos) return false;
    std::string_view tag = line.substr(0, colon + 1);
    std::string_view rest = line.substr(colon + 1);
    size_t consumed = 0;
    std::string name;
    // Having consumed the whole rest means that no unescaped '=' was found, so there is no value
    // part.
    if (!Unescape(rest, true, name, consumed) || consumed == rest.size()) return false;
    if (name.size() > CUserStore::kMaxNameBytes) return false;
    std::string_view data = rest.substr(consumed + 1);
    value.name = std::move(name);
    if (tag == kDwordTag) {
        uint32_t number = 0;
        auto result = std::from_chars(data.data(), data.data() + data.size(), number);
        // The number must fill the whole value part: "12x", "-1" and "4294967296" (one above the
        // 32-bit range) all fail, and Parse then keeps the line as text.
        if (result.ec != std::errc() || result.ptr != data.data() + data.size() || data.empty()) {
            return false;
        }
        value.type = CUserValueType::Dword;
        value.dword = number;
        return true;
    }
    std::string text;
    if (!Unescape(data, false, text, consumed)) return false;
    if (text.size() > CUserStore::kMaxValueBytes) return false;
    // For an unknown tag the whole raw line becomes the text. "qword:Size=5" can thus be found as
    // "Size" and reported as the wrong type, yet Serialize writes it back exactly as read.
    value.type = tag == kStringTag ? CUserValueType::String : CUserValueType::Other;
    value.text = tag == kStringTag ? std::move(text) : std::string(line);
    return true;
}

bool ValidName(std::string_view name) {
    return name.size() <= CUserStore::kMaxNameBytes;
}

}  // namespace

// The last line may lack its line break, and a '\r' before a break is dropped. Blank lines are
// skipped and so vanish at the next write.
CUserValueFile CUserValueFile::Parse(std::string_view text) {
    CUserValueFile file;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == text.npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line == kHeader) continue;
        CUserValue value;
        if (line.front() != '#' && ParseLine(line, value)) {
            // The first of several equal names wins, compared through SameName. The others are not
            // put in keptLines, so the next write drops them.
            if (!file.Find(value.name)) file.values.push_back(std::move(value));
        } else {
            file.keptLines.emplace_back(line);
        }
    }
    return file;
}

std::string CUserValueFile::Serialize() const {
    std::string out(kHeader);
    out += '\n';
    // Kept lines come before all values, so one that stood between two values moves to the top at
    // the first write.
    for (const std::string& line : keptLines) {
        out += line;
        out += '\n';
    }
    for (const CUserValue& v : values) {
        switch (v.type) {
            case CUserValueType::Dword:
                out += kDwordTag;
                Escape(v.name, out);
                out += '=';
                out += std::to_string(v.dword);
                break;
            case CUserValueType::String:
                out += kStringTag;
                Escape(v.name, out);
                out += '=';
                Escape(v.text, out);
                break;
            case CUserValueType::Other:
                out += v.text;
                break;
        }
        out += '\n';
    }
    return out;
}

// The pointer goes straight into `values` and holds only until that vector grows or loses an
// element.
CUserValue* CUserValueFile::Find(std::string_view name) {
    for (CUserValue& v : values) {
        if (SameName(v.name, name)) return &v;
    }
    return nullptr;
}

// An existing entry keeps its place and the spelling of its name, even if `name` differs in case.
// A new one goes last as an empty String, and the caller sets its type and data.
CUserValue& CUserValueFile::FindOrAdd(std::string_view name) {
    if (CUserValue* found = Find(name)) return *found;
    CUserValue& added = values.emplace_back();
    added.name = std::string(name);
    return added;
}

std::string CUserStore::DefaultRoot() {
    std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/Dunmarrow/Kestrova";
}

// Every early return leaves folder_ empty, which is what IsValid tests, so a half-built path is
// never used. An empty subkey skips the loop and gives the root itself.
CUserStore::CUserStore(std::string_view subkey, std::string root) {
    if (root.empty()) return;
    std::string folder = std::move(root);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t start = 0;
    while (start < subkey.size()) {
        size_t end = subkey.find_first_of("/\\", start);
        if (end == subkey.npos) end = subkey.size();
        std::string_view level = subkey.substr(start, end - start);
        // Never a way out of the store or onto our own files inside it.
        if (level.empty() || level.front() == '.') return;
        folder += '/';
        folder += level;
        start = end + 1;
        // "Instances/" has size 10 and its separator at 9, so end + 1 equals the size and the
        // store stays invalid. Without a separator end is the size itself, and the loop just
        // finishes.
        if (end + 1 == subkey.size()) return;  // a trailing separator
    }
    folder_ = std::move(folder);
}

bool CUserStore::Exists() const {
    return IsValid() && PathExists(folder_);
}

int CUserStore::Create() {
    if (!IsValid()) return EINVAL;
    return MakeFolders(folder_, 0700);
}

std::vector<CUserValue> CUserStore::ListValues() const {
    if (!IsValid()) return {};
    std::string text;
    int error = ReadWholeFile(ValuesPath(), text, {.maxBytes = kMaxFileBytes});
    if (error != 0) {
        // A missing file is normal for a key that was never written, so only other errors are
        // logged.
        if (error != ENOENT)
            DebugLog("Settings of %s not readable err=%d.\n", folder_.c_str(), error);
        return {};
    }
    return CUserValueFile::Parse(text).values;
}

CUserReadResult CUserStore::GetDword(std::string_view name, uint32_t* value) const {
    return FindDword(ListValues(), name, value);
}

CUserReadResult CUserStore::FindDword(const std::vector<CUserValue>& values, std::string_view name,
                                      uint32_t* value) {
    for (const CUserValue& v : values) {
        if (!SameName(v.name, name)) continue;
        // The search ends at the name even if the type is wrong, and `*value` is left untouched.
        // `value` may be null to test only for presence and type.
        if (v.type != CUserValueType::Dword) return CUserReadResult::WrongType;
        if (value) *value = v.dword;
        return CUserReadResult::Ok;
    }
    return CUserReadResult::Missing;
}

CUserReadResult CUserStore::GetString(std::string_view name, std::string* value) const {
    for (const CUserValue& v : ListValues()) {
        if (!SameName(v.name, name)) continue;
        if (v.type != CUserValueType::String) return CUserReadResult::WrongType;
        if (value) *value = v.text;
        return CUserReadResult::Ok;
    }
    return CUserReadResult::Missing;
}

template <typename Change>
int CUserStore::Modify(Change change) {
    if (!IsValid()) return EINVAL;
    // The lock file lives in the key's folder, so the folder must exist before the lock can be
    // taken.
    int error = Create();
    if (error != 0) return error;
    // Taken before the read and held in scope until the replacement returns. Reading first would
    // let another process write in between, and its change would then be overwritten.
    CFileLock lock = CFileLock::Acquire(LockPath(), &error);
    if (!lock.IsLocked()) return error;
    std::string text;
    error = ReadWholeFile(ValuesPath(), text, {.maxBytes = kMaxFileBytes});
    // A file we cannot read is never replaced: that would drop every value in it.
    if (error != 0 && error != ENOENT) return error;
    CUserValueFile file = CUserValueFile::Parse(text);
    bool changed = false;
    error = change(file, changed);
    if (error != 0 || !changed) return error;
    return ReplaceFileAtomically(ValuesPath(), file.Serialize());
}

int CUserStore::SetDword(std::string_view name, uint32_t value) {
    const CUserDword one{name, value};
    return SetDwords({&one, 1});
}

int CUserStore::SetDwords(std::span<const CUserDword> values) {
    // All names are checked before anything is touched, so one bad name stops the whole batch.
    for (const CUserDword& d : values) {
        if (!ValidName(d.name)) return EINVAL;
    }
    return Modify([&](CUserValueFile& file, bool& changed) {
        for (const CUserDword& d : values) {
            // Looked up anew for each entry, since adding one can move the others in memory. If a
            // name comes twice, the last number stays.
            CUserValue* v = &file.FindOrAdd(d.name);
            v->type = CUserValueType::Dword;
            v->dword = d.value;
            v->text.clear();
        }
        changed = !values.empty();
        return 0;
    });
}

int CUserStore::SetString(std::string_view name, std::string_view value) {
    if (!ValidName(name)) return EINVAL;
    // The limit counts unescaped bytes, as the check in ParseLine does, so a text accepted here is
    // not refused there for its length.
    if (value.size() > kMaxValueBytes) return E2BIG;
    return Modify([&](CUserValueFile& file, bool& changed) {
        CUserValue* v = &file.FindOrAdd(name);
        v->type = CUserValueType::String;
        v->dword = 0;
        v->text = std::string(value);
        changed = true;
        return 0;
    });
}

int CUserStore::DeleteValue(std::string_view name) {
    // Modify would create the folder, so a key that does not exist is answered here first.
    if (!Exists()) return ENOENT;
    return Modify([&](CUserValueFile& file, bool& changed) {
        CUserValue* v = file.Find(name);
        if (!v) return ENOENT;
        file.values.erase(file.values.begin() + (v - file.values.data()));
        changed = true;
        return 0;
    });
}

std::vector<CUserValue> CUserStore::TakeAllValues() {
    std::vector<CUserValue> taken;
    if (!Exists()) return taken;
    int error = Modify([&](CUserValueFile& file, bool& changed) {
        taken = std::move(file.values);
        file.values.clear();
        // Tested on `taken` because `values` has just been emptied. Kept lines stay in the file.
        changed = !taken.empty();
        return 0;
    });
    // Values that could not be deleted stay for the next run rather than being handed out twice.
    if (error != 0) taken.clear();
    return taken;
}

}  // namespace kestrova
