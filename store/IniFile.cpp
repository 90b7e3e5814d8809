#include "store/IniFile.h"
#include "store/Names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrova {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

int32_t ParseProfileInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

double ParseProfileDouble(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0.0;
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // Out of range still gives the nearest value, as a standard conversion does.
    if (result.ec == std::errc::invalid_argument) return 0.0;
    if (result.ec == std::errc::result_out_of_range) {
        bool negative = i < text.size() && text[i] == '-';
        std::string_view digits = text.substr(i);
        bool tiny = digits.find_first_of("eE") != digits.npos &&
                    digits.find('-', digits.find_first_of("eE")) != digits.npos;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

std::string FormatProfileInt(int32_t value) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FormatProfileDouble(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(buffer, result.ptr);
}

namespace {

uint64_t MixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 29);
}

// The same words as SameName compares, so names that compare the same hash the same.
[[gnu::always_inline]] inline uint32_t HashName(std::string_view name) {
    const char* p = name.data();
    const size_t n = name.size();
    uint64_t hash = n;
    if (n >= 8) {
        for (size_t at = 0; at + 8 < n; at += 8) {
            hash = MixWord(hash, names::FoldWord(names::Load8(p + at)));
        }
        hash = MixWord(hash, names::FoldWord(names::Load8(p + n - 8)));
    } else if (n != 0) {
        hash = MixWord(hash, names::FoldWord(names::LoadShort(p, n)));
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The keys of the section being parsed, so that finding a duplicate takes a probe or two however
// large the section is. Open addressing over entry indices; a slot counts only while it holds
// the current generation, so the next section starts with an empty table without clearing it.
class KeyIndex {
public:
    void NextSection() {
        count_ = 0;
        if (++generation_ == 0) {  // wrapped: old slots would count again
            std::fill(slots_.begin(), slots_.end(), Slot());
            generation_ = 1;
        }
    }

    // Whether an earlier key of the section has this hash and `same(itsIndex)`; if not, the key
    // is recorded as entry `index`.
    template <class Same>
    bool SeenOrAdd(uint32_t hash, uint32_t index, const Same& same) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = {generation_, hash, index};
                ++count_;
                return false;
            }
            if (slot.hash == hash && same(slot.index)) return true;
        }
    }

private:
    struct Slot {
        uint32_t generation = 0;
        uint32_t hash = 0;
        uint32_t index = 0;
    };

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.generation != generation_) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].generation == generation_) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    uint32_t generation_ = 1;
    size_t count_ = 0;
};

}  // namespace

// One line of a section. Key and value refer into the parsed text or into the section's own
// buffer once written, by offset, so an entry is small and writing one needs no allocation of
// its own.
struct CIniFile::Entry {
    // A parsed line is written back as it was up to its value: blanks around the key and the
    // '=' stay. These locate that part in the parsed text.
    uint32_t lineOffset = 0;
    uint32_t prefixLength = 0;
    uint32_t keyOffset = 0;
    uint32_t keyLength = 0;  // 0: a line kept as it is, whose text is the value
    uint32_t valueOffset = 0;
    uint32_t valueLength = 0;
    uint32_t keyHash = 0;
    bool keyOwned = false;
    bool valueOwned = false;
    bool shadowed = false;  // a later duplicate of a key: never read, kept in the file
};

struct CIniFile::Section {
    std::string name;
    std::string_view header;  // the header line as read; empty for a new section
    bool hasHeader = true;
    bool removed = false;
    Section* nextSame = nullptr;  // the next section of the same name, a shadowed duplicate
    const char* text = nullptr;   // the parsed text the entries refer into
    std::string owned;            // keys and values written since
    size_t ownedGarbage = 0;      // bytes of `owned` no entry refers to any more
    std::vector<Entry> entries;
    // Keys are mostly read in the order they are written; starting where the last hit was makes
    // that a single comparison. Safe with duplicates because they are marked shadowed.
    mutable size_t cursor = 0;

    bool Holds(const Entry& e, std::string_view key) const {
        return e.keyLength == key.size() && e.keyLength != 0 && !e.shadowed &&
               SameName(Key(e), key);
    }

    std::string_view Key(const Entry& e) const {
        return {(e.keyOwned ? owned.data() : text) + e.keyOffset, e.keyLength};
    }
    std::string_view Value(const Entry& e) const {
        return {(e.valueOwned ? owned.data() : text) + e.valueOffset, e.valueLength};
    }

    Entry* FindEntry(std::string_view key) const {
        // The next line in order needs no hash; kept small so that it inlines.
        if (cursor < entries.size() && Holds(entries[cursor], key)) {
            return const_cast<Entry*>(&entries[cursor++]);
        }
        return SearchEntry(key);
    }

    [[gnu::noinline]] Entry* SearchEntry(std::string_view key) const {
        const size_t n = entries.size();
        const uint32_t hash = HashName(key);
        size_t i = cursor < n ? cursor : 0;
        for (size_t step = 0; step < n; ++step, ++i) {
            if (i == n) i = 0;
            const Entry& e = entries[i];
            if (e.keyHash == hash && Holds(e, key)) {
                cursor = i + 1;
                return const_cast<Entry*>(&e);
            }
        }
        return nullptr;
    }

    uint32_t Own(std::string_view bytes) {
        auto offset = static_cast<uint32_t>(owned.size());
        owned.append(bytes);
        return offset;
    }

    void SetValue(Entry& e, std::string_view value) {
        if (e.valueOwned) ownedGarbage += e.valueLength;
        // Keep the buffer from growing without end when one value is rewritten many times.
        if (ownedGarbage > 4096 && ownedGarbage > owned.size() / 2) CompactOwned();
        e.valueOffset = Own(value);
        e.valueLength = static_cast<uint32_t>(value.size());
        e.valueOwned = true;
        for (size_t i = e.valueOffset; i < owned.size(); ++i) {
            // No INI value can hold a line break; flatten it so the rest of the file stays intact.
            if (owned[i] == '\r' || owned[i] == '\n') owned[i] = ' ';
        }
    }

    void CompactOwned() {
        std::string fresh;
        fresh.reserve(owned.size() - ownedGarbage);
        for (Entry& e : entries) {
            if (e.keyOwned) {
                auto offset = static_cast<uint32_t>(fresh.size());
                fresh.append(owned, e.keyOffset, e.keyLength);
                e.keyOffset = offset;
            }
            if (e.valueOwned) {
                auto offset = static_cast<uint32_t>(fresh.size());
                fresh.append(owned, e.valueOffset, e.valueLength);
                e.valueOffset = offset;
            }
        }
        owned = std::move(fresh);
        ownedGarbage = 0;
    }
};

size_t CIniFile::NameHash::operator()(std::string_view name) const {
    return HashName(name);
}

bool CIniFile::NameEqual::operator()(std::string_view a, std::string_view b) const {
    return SameName(a, b);
}

CIniFile::CIniFile() {
    Clear();
}
CIniFile::~CIniFile() = default;
CIniFile::CIniFile(CIniFile&&) noexcept = default;
CIniFile& CIniFile::operator=(CIniFile&&) noexcept = default;

void CIniFile::Clear() {
    lastSection_ = nullptr;
    byteOrderMark_ = false;
    sections_.clear();
    byName_.clear();
    text_.reset();
    removed_ = 0;
    auto prelude = std::make_unique<Section>();
    prelude->hasHeader = false;
    sections_.push_back(std::move(prelude));
    dirty_ = true;
}

void CIniFile::Parse(std::string text) {
    Clear();
    if (text.size() > UINT32_MAX) text.resize(UINT32_MAX);  // offsets are 32 bits
    text_ = std::make_unique<std::string>(std::move(text));
    const std::string_view all(*text_);
    Section* current = sections_.front().get();
    current->text = all.data();
    KeyIndex keys;
    size_t sizeBefore = 0;  // the section before `current`
    size_t start = 0;
    // Editors that save UTF-8 may put a byte-order mark first; it would hide the first section.
    // It is kept and written back.
    if (all.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = true;
        start = kByteOrderMark.size();
    }
    const auto offsetOf = [&](const char* p) { return static_cast<uint32_t>(p - all.data()); };
    while (start < all.size()) {
        const char* lineStart = all.data() + start;
        const size_t rest = all.size() - start;
        const auto* newline = static_cast<const char*>(std::memchr(lineStart, '\n', rest));
        size_t length = newline ? static_cast<size_t>(newline - lineStart) : rest;
        start += length + 1;
        if (length != 0 && lineStart[length - 1] == '\r') --length;
        const std::string_view line(lineStart, length);

        size_t first = 0;
        while (first < length && IsBlank(line[first])) ++first;
        if (first < length && line[first] == '[') {
            std::string_view name = line.substr(first + 1);
            size_t close = name.find(']');
            if (close != name.npos) name = name.substr(0, close);
            auto section = std::make_unique<Section>();
            section->name = std::string(Trim(name));
            section->header = line;
            section->text = all.data();
            // Records are mostly alike, or of two kinds in turn: one allocation instead of
            // growing by doubling, and never more than two sections' worth spare.
            section->entries.reserve(std::max(current->entries.size(), sizeBefore));
            sizeBefore = current->entries.size();
            current = section.get();
            sections_.push_back(std::move(section));
            keys.NextSection();
            continue;
        }
        Entry& entry = current->entries.emplace_back();
        const auto* equals = static_cast<const char*>(std::memchr(lineStart, '=', length));
        // The key starts at the first non-blank, which cannot be the '='.
        size_t keyLength = equals ? static_cast<size_t>(equals - lineStart) - first : 0;
        while (keyLength != 0 && IsBlank(line[first + keyLength - 1])) --keyLength;
        if (keyLength == 0) {
            entry.valueOffset = offsetOf(lineStart);
            entry.valueLength = static_cast<uint32_t>(length);
            continue;
        }
        const std::string_view key(lineStart + first, keyLength);
        entry.lineOffset = offsetOf(lineStart);
        entry.prefixLength = static_cast<uint32_t>(equals + 1 - lineStart);
        entry.keyOffset = offsetOf(key.data());
        entry.keyLength = static_cast<uint32_t>(keyLength);
        entry.valueOffset = offsetOf(equals + 1);
        entry.valueLength = static_cast<uint32_t>(lineStart + length - (equals + 1));
        entry.keyHash = HashName(key);
        const auto index = static_cast<uint32_t>(current->entries.size() - 1);
        entry.shadowed = keys.SeenOrAdd(entry.keyHash, index, [&](uint32_t earlier) {
            return SameName(current->Key(current->entries[earlier]), key);
        });
    }
    // Indexed once the count is known, so the table never grows on the way.
    byName_.reserve(sections_.size());
    for (const auto& section : sections_) {
        if (!section->hasHeader) continue;
        auto [it, inserted] = byName_.try_emplace(section->name, section.get());
        if (!inserted) {
            Section* last = it->second;
            while (last->nextSame) last = last->nextSame;
            last->nextSame = section.get();
        }
    }
    dirty_ = false;
}

std::string CIniFile::Serialize() const {
    size_t total = 0;
    for (const auto& section : sections_) {
        if (section->removed) continue;
        total += section->name.size() + section->header.size() + 4;
        for (const Entry& e : section->entries) {
            total += e.keyLength + e.prefixLength + e.valueLength + 3;
        }
    }
    std::string out;
    out.reserve(total + kByteOrderMark.size());
    if (byteOrderMark_) out += kByteOrderMark;
    for (const auto& section : sections_) {
        if (section->removed) continue;
        if (section->hasHeader) {
            if (section->header.empty()) {
                out += '[';
                out += section->name;
                out += ']';
            } else {
                out += section->header;
            }
            out += "\r\n";
        }
        for (const Entry& e : section->entries) {
            if (e.keyLength != 0 && e.keyOwned) {
                out += section->Key(e);
                out += '=';
            } else if (e.keyLength != 0) {
                out.append(section->text + e.lineOffset, e.prefixLength);
            }
            out += section->Value(e);
            out += "\r\n";
        }
    }
    return out;
}

inline CIniFile::Section* CIniFile::FindSection(std::string_view name) const {
    // Reads and writes come in runs on one section; the last one found answers most of them.
    if (lastSection_ && SameName(lastSection_->name, name)) return lastSection_;
    return LookUpSection(name);
}

CIniFile::Section* CIniFile::LookUpSection(std::string_view name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return nullptr;
    lastSection_ = it->second;
    return lastSection_;
}

CIniFile::Section& CIniFile::SectionForWrite(std::string_view name) {
    if (Section* found = FindSection(name)) return *found;
    auto section = std::make_unique<Section>();
    section->name = std::string(name);
    section->entries.reserve(40);  // a tag record
    section->owned.reserve(512);
    Section* raw = section.get();
    byName_.emplace(raw->name, raw);
    sections_.push_back(std::move(section));
    lastSection_ = raw;
    return *raw;
}

std::optional<std::string_view> CIniFile::Find(std::string_view section,
                                               std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    const Entry* e = s->FindEntry(key);
    if (!e) return std::nullopt;
    return s->Value(*e);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultValue, size_t maxChars) const {
    std::string_view value = Find(section, key).value_or(defaultValue);
    return std::string(value.substr(0, std::min(maxChars, value.size())));
}

int32_t CIniFile::GetInt(std::string_view section, std::string_view key,
                         int32_t defaultValue) const {
    auto value = Find(section, key);
    return value ? ParseProfileInt(*value) : defaultValue;
}

double CIniFile::GetDouble(std::string_view section, std::string_view key,
                           double defaultValue) const {
    auto value = Find(section, key);
    return value ? ParseProfileDouble(*value) : defaultValue;
}

bool CIniFile::HasSection(std::string_view section) const {
    return FindSection(section);
}

std::vector<std::string> CIniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& section : sections_) {
        if (section->hasHeader && !section->removed) names.push_back(section->name);
    }
    return names;
}

namespace {

// A name the file can hold and give back: not empty, no blanks at its ends (they are trimmed on
// reading), no line break, and not holding the character that would end it early.
bool StorableName(std::string_view name, char forbidden) {
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) return false;
    for (char c : name) {
        if (c == '\r' || c == '\n' || c == forbidden) return false;
    }
    return true;
}

}  // namespace

bool CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    if (!StorableName(section, ']') || !StorableName(key, '=') || key.front() == '[' ||
        value.size() > UINT32_MAX / 4) {
        return false;
    }
    Section& s = SectionForWrite(section);
    Entry* e = s.FindEntry(key);
    if (!e) {
        Entry& added = s.entries.emplace_back();
        added.keyOffset = s.Own(key);
        added.keyLength = static_cast<uint32_t>(key.size());
        added.keyOwned = true;
        added.keyHash = HashName(key);
        e = &added;
        s.cursor = s.entries.size();
    }
    // A value taken from this very section would move while its buffer grows.
    const bool overlaps = !s.owned.empty() && value.data() >= s.owned.data() &&
                          value.data() < s.owned.data() + s.owned.size();
    if (overlaps) {
        const std::string copy(value);
        s.SetValue(*e, copy);
    } else {
        s.SetValue(*e, value);
    }
    dirty_ = true;
    return true;
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, int32_t value) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return SetString(section, key, std::string_view(buffer, result.ptr - buffer));
}

bool CIniFile::SetDouble(std::string_view section, std::string_view key, double value) {
    return SetString(section, key, FormatProfileDouble(value));
}

void CIniFile::DeleteSection(std::string_view section) {
    auto it = byName_.find(section);
    if (it == byName_.end()) return;
    for (Section* s = it->second; s; s = s->nextSame) {
        s->removed = true;
        ++removed_;
    }
    lastSection_ = nullptr;
    byName_.erase(it);
    dirty_ = true;
    if (removed_ > 64 && removed_ * 2 > sections_.size()) Compact();
}

void CIniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return;
    auto& entries = s->entries;
    auto end = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.keyLength != 0 && SameName(s->Key(e), key);
    });
    if (end == entries.end()) return;
    entries.erase(end, entries.end());
    s->cursor = 0;
    dirty_ = true;
}

void CIniFile::Compact() {
    std::erase_if(sections_, [](const std::unique_ptr<Section>& s) { return s->removed; });
    removed_ = 0;
}

}  // namespace kestrova
