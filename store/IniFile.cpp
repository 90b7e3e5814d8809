#include "store/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrova {
namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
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

struct CIniFile::Entry {
    // Into the parsed text, or into `storage` once written. An empty key marks a line kept as
    // it is, whose text is then `value`.
    std::string_view key;
    std::string_view value;
    std::unique_ptr<char[]> storage;  // moves without moving the characters the views see
    bool shadowed = false;            // a later duplicate of a key: never read, kept in the file

    void Assign(std::string_view newKey, std::string_view newValue) {
        auto buffer = std::make_unique<char[]>(newKey.size() + newValue.size() + 1);
        std::copy(newKey.begin(), newKey.end(), buffer.get());
        std::copy(newValue.begin(), newValue.end(), buffer.get() + newKey.size());
        key = std::string_view(buffer.get(), newKey.size());
        value = std::string_view(buffer.get() + newKey.size(), newValue.size());
        storage = std::move(buffer);
    }
};

struct CIniFile::Section {
    std::string name;
    std::string_view header;  // the header line as read; empty for a new section
    bool hasHeader = true;
    bool removed = false;
    std::vector<Entry> entries;
    // Keys are mostly read in the order they are written; starting where the last hit was makes
    // that a single comparison. Safe with duplicates because they are marked shadowed.
    mutable size_t cursor = 0;

    Entry* FindEntry(std::string_view key) const {
        const size_t n = entries.size();
        size_t i = cursor < n ? cursor : 0;
        for (size_t step = 0; step < n; ++step, ++i) {
            if (i == n) i = 0;
            const Entry& e = entries[i];
            if (!e.shadowed && !e.key.empty() && SameName(e.key, key)) {
                cursor = i + 1;
                return const_cast<Entry*>(&e);
            }
        }
        return nullptr;
    }
};

size_t CIniFile::NameHash::operator()(std::string_view name) const {
    uint64_t hash = 1469598103934665603ULL;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(FoldCase(c));
        hash *= 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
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
    text_ = std::make_unique<std::string>(std::move(text));
    const std::string_view all(*text_);
    Section* current = sections_.front().get();
    // Duplicate keys are found through their hashes: a short list for the usual small section, a
    // hash table once a section grows large, so no section costs quadratic time.
    constexpr size_t kLinearLimit = 64;
    std::vector<std::pair<size_t, size_t>> fewHashes;
    std::unordered_multimap<size_t, size_t> manyHashes;
    const NameHash hash;
    auto seenBefore = [&](std::string_view key) {
        const size_t h = hash(key);
        const auto& entries = current->entries;
        if (fewHashes.size() < kLinearLimit) {
            for (const auto& [seen, index] : fewHashes) {
                if (seen == h && SameName(entries[index].key, key)) return true;
            }
            fewHashes.emplace_back(h, entries.size());
            if (fewHashes.size() == kLinearLimit)
                manyHashes.insert(fewHashes.begin(), fewHashes.end());
            return false;
        }
        auto range = manyHashes.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            if (SameName(entries[it->second].key, key)) return true;
        }
        manyHashes.emplace(h, entries.size());
        return false;
    };
    size_t start = 0;
    // Editors that save UTF-8 may put a byte-order mark first; it would hide the first section.
    if (all.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == all.npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string_view content = Trim(line);
        if (!content.empty() && content.front() == '[') {
            std::string_view name = content.substr(1);
            size_t close = name.find(']');
            if (close != name.npos) name = name.substr(0, close);
            auto section = std::make_unique<Section>();
            section->name = std::string(Trim(name));
            section->header = line;
            current = section.get();
            byName_[section->name].push_back(current);
            sections_.push_back(std::move(section));
            fewHashes.clear();
            manyHashes.clear();
            continue;
        }
        size_t equals = line.find('=');
        std::string_view key =
            equals == line.npos ? std::string_view() : Trim(line.substr(0, equals));
        Entry entry;
        if (key.empty()) {
            entry.value = line;
        } else {
            entry.key = key;
            entry.value = line.substr(equals + 1);
            entry.shadowed = seenBefore(key);
        }
        current->entries.push_back(std::move(entry));
    }
    dirty_ = false;
}

std::string CIniFile::Serialize() const {
    size_t total = 0;
    for (const auto& section : sections_) {
        if (section->removed) continue;
        total += section->name.size() + section->header.size() + 4;
        for (const Entry& e : section->entries) total += e.key.size() + e.value.size() + 3;
    }
    std::string out;
    out.reserve(total);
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
            if (!e.key.empty()) {
                out += e.key;
                out += '=';
            }
            out += e.value;
            out += "\r\n";
        }
    }
    return out;
}

CIniFile::Section* CIniFile::FindSection(std::string_view name) const {
    auto it = byName_.find(name);
    if (it == byName_.end() || it->second.empty()) return nullptr;
    return it->second.front();
}

CIniFile::Section& CIniFile::SectionForWrite(std::string_view name) {
    if (Section* found = FindSection(name)) return *found;
    auto section = std::make_unique<Section>();
    section->name = std::string(name);
    Section* raw = section.get();
    byName_[raw->name].push_back(raw);
    sections_.push_back(std::move(section));
    return *raw;
}

std::optional<std::string_view> CIniFile::Find(std::string_view section,
                                               std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    const Entry* e = s->FindEntry(key);
    if (!e) return std::nullopt;
    return std::string_view(e->value);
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

bool CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        section.find(']') != section.npos || key.find('=') != key.npos ||
        Trim(section) != section || Trim(key) != key || key.front() == '[') {
        return false;
    }
    std::string stored(value);
    std::replace_if(
        stored.begin(), stored.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    Section& s = SectionForWrite(section);
    if (Entry* e = s.FindEntry(key)) {
        e->Assign(e->key, stored);
    } else {
        s.entries.emplace_back().Assign(key, stored);
    }
    dirty_ = true;
    return true;
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, int32_t value) {
    return SetString(section, key, FormatProfileInt(value));
}

bool CIniFile::SetDouble(std::string_view section, std::string_view key, double value) {
    return SetString(section, key, FormatProfileDouble(value));
}

void CIniFile::DeleteSection(std::string_view section) {
    auto it = byName_.find(section);
    if (it == byName_.end()) return;
    for (Section* s : it->second) {
        s->removed = true;
        ++removed_;
    }
    byName_.erase(it);
    dirty_ = true;
    if (removed_ > 64 && removed_ * 2 > sections_.size()) Compact();
}

void CIniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return;
    auto& entries = s->entries;
    auto end = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return !e.key.empty() && SameName(e.key, key);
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
