/*
 * Parses one object in relaxed notation into a tree of CValue nodes by recursive descent.
 * ParseRelaxedObject runs a CParser once over the text; Document demands an outer object, Value
 * picks the branch by the first character, and Object and Array call Value again for what they
 * contain. All steps share the read position pos_, and the first failure unwinds through false
 * returns to Document, which reports the reason with the offset. Numbers stay as text until one of
 * the As... conversions is called.
 */
#include "tools/skyledger-dev/RelaxedObject.h"

#include <charconv>
#include <cmath>

namespace kestrova::skyledger {
namespace {

// Good for a single Document call, because pos_ and error_ are not reset. It only views the text,
// which must outlive the parser; the resulting values own copies of their strings.
class CParser {
public:
    explicit CParser(std::string_view text) : text_(text) {}

    // Only white space may follow the closing brace, so "{} x" fails with "text after the object"
    // at offset 3. error may be null when the caller does not want the reason.
    std::optional<CValue> Document(std::string* error) {
        SkipSpace();
        CValue value;
        if (Peek() != '{') {
            error_ = "the body is not an object";
        } else if (Value(value, 0)) {
            SkipSpace();
            if (pos_ == text_.size()) return value;
            error_ = "text after the object";
        }
        if (error) *error = error_ + " at offset " + std::to_string(pos_);
        return std::nullopt;
    }

private:
    // The '\0' at the end matches none of the characters the grammar looks for, so callers can
    // test Peek() without checking for the end first.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipSpace() {
        while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                            text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Fail(const char* why) {
        error_ = why;
        return false;
    }

    static bool IsWordStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    }
    static bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

    // Returns an empty view and leaves pos_ alone when no word starts here; Object and Value both
    // turn that into an error.
    std::string_view Word() {
        size_t start = pos_;
        if (!AtEnd() && IsWordStart(text_[pos_])) {
            ++pos_;
            while (!AtEnd() && IsWordChar(text_[pos_])) ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    bool Value(CValue& out, int depth) {
        // The outermost object has depth 0 and each container passes depth + 1 to its contents, so
        // depth 31 is the last one accepted, for plain values as well. The limit bounds the
        // recursion and with it the stack a deeply nested body can use.
        if (depth >= kMaxDepth) return Fail("nested too deeply");
        SkipSpace();
        char c = Peek();
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '\'' || c == '"') {
            out.type = CValue::Type::String;
            return String(out.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        std::string_view word = Word();
        if (word == "true" || word == "false") {
            out.type = CValue::Type::Bool;
            out.boolean = word == "true";
            return true;
        }
        if (word == "null") {
            out.type = CValue::Type::Null;
            return true;
        }
        return Fail("unexpected character");
    }

    bool Object(CValue& out, int depth) {
        out.type = CValue::Type::Object;
        ++pos_;  // '{'
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        // After a comma the loop goes straight back to reading a key, so a trailing comma as in
        // {a:1,} fails with "expected a key".
        for (;;) {
            SkipSpace();
            std::string key;
            if (Peek() == '\'' || Peek() == '"') {
                if (!String(key)) return false;
            } else {
                std::string_view word = Word();
                if (word.empty()) return Fail("expected a key");
                key.assign(word);
            }
            // Refusing duplicates means Find has at most one match in a parsed object. The check
            // is on the decoded key, so a and 'a' count as the same one.
            for (const auto& member : out.members) {
                if (member.key == key) return Fail("repeated key");
            }
            SkipSpace();
            if (Peek() != ':') return Fail("expected ':'");
            ++pos_;
            CValue value;
            if (!Value(value, depth + 1)) return false;
            out.members.push_back({std::move(key), std::move(value)});
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or '}'");
        }
    }

    bool Array(CValue& out, int depth) {
        out.type = CValue::Type::Array;
        ++pos_;  // '['
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            CValue value;
            if (!Value(value, depth + 1)) return false;
            out.items.push_back(std::move(value));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or ']'");
        }
    }

    // Writes one code point as one to four bytes: the lead byte carries the length and top bits,
    // each following byte six more bits. For example 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F
    // 98 80. String has already rejected or combined surrogates.
    static void AppendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool Hex4(uint32_t& out) {
        // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return Fail("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return Fail("bad \\u escape");
            out = out * 16 + uint32_t(d);
        }
        return true;
    }

    // Expects pos_ on the opening quote and remembers which one it was, so the other kind may
    // appear unescaped inside: "it's" is valid. Other raw characters, line breaks included, are
    // copied as they are.
    bool String(std::string& out) {
        char quote = text_[pos_++];
        out.clear();
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            char c = text_[pos_++];
            if (c == quote) return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd()) return Fail("unterminated string");
            char e = text_[pos_++];
            switch (e) {
                case '\\':
                    out += '\\';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\'':
                    out += '\'';
                    break;
                case '/':
                    out += '/';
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
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    uint32_t code;
                    if (!Hex4(code)) return false;
                    // A code point above 0xFFFF is written as two escapes, a high and a low half.
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Either
                    // half alone is an error, as it has no valid UTF-8 form.
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low;
                        if (text_.substr(pos_, 2) != "\\u") return Fail("lone surrogate");
                        pos_ += 2;
                        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                            return Fail("lone surrogate");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Fail("lone surrogate");
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    return Fail("unknown escape");
            }
        }
    }

    bool Digits() {
        size_t start = pos_;
        while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // Checks the form only and keeps the text, so large integers lose no precision through a
    // double. At least one digit is needed before the point, after it and in the exponent: ".5",
    // "1." and "1e" all fail.
    bool Number(CValue& out) {
        size_t start = pos_;
        if (Peek() == '-') ++pos_;
        if (!Digits()) return Fail("bad number");
        if (Peek() == '.') {
            ++pos_;
            if (!Digits()) return Fail("bad number");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!Digits()) return Fail("bad number");
        }
        if (pos_ - start > 64) return Fail("number too long");
        out.type = CValue::Type::Number;
        out.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_ = "malformed";
};

}  // namespace

const CValue* CValue::Find(std::string_view key) const {
    for (const auto& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

// from_chars must use up the whole text, so "12" converts while "12.0" and "1e3" yield nothing,
// even though their values are whole. A number outside the range also yields nothing.
std::optional<int64_t> CValue::AsInt64() const {
    if (type != Type::Number) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint64_t> CValue::AsUInt64() const {
    // Any leading minus is refused, which includes "-0".
    if (type != Type::Number || text.empty() || text[0] == '-') return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number too large for a double, such as 1e999, yields nothing and not infinity.
std::optional<double> CValue::AsDouble() const {
    if (type != Type::Number) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<CValue> ParseRelaxedObject(std::string_view text, std::string* error) {
    return CParser(text).Document(error);
}

}  // namespace kestrova::skyledger
