/*
 * Turns the service's reply text into typed results with a cursor that copies a few scanf
 * directives. ReplyText first cuts a raw body down to text; each scan function then runs its
 * directives in reply order and returns nothing at the first mismatch. The directives share one
 * position, so each starts where the one before it stopped.
 */
#include "online/ReplyScan.h"

#include <limits>

namespace kestrova {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A cursor over the text with the scanf directives the replies need.
class CScanner {
public:
    explicit CScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipSpace() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }

    // Near the end substr yields a shorter view, so a cut-off reply fails the comparison instead
    // of being read past.
    bool Literal(std::string_view literal) {
        if (text_.substr(pos_, literal.size()) != literal) return false;
        pos_ += literal.size();
        return true;
    }

    // %N[^stop]: one to `width` characters other than `stop`.
    bool SetUntil(char stop, size_t width, std::string& out) {
        // Stopping at `width` looks the same as stopping at `stop`, and the stop character stays
        // unread; the caller tells the two apart by what it matches next.
        size_t start = pos_;
        while (!AtEnd() && text_[pos_] != stop && pos_ - start < width) ++pos_;
        if (pos_ == start) return false;
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // %Ns: one to `width` non-blank characters after blanks.
    bool Word(size_t width, std::string& out) {
        SkipSpace();
        size_t start = pos_;
        while (!AtEnd() && !IsSpace(text_[pos_]) && pos_ - start < width) ++pos_;
        if (pos_ == start) return false;
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // %d. A value outside int is no match rather than undefined behaviour.
    bool Decimal(int& out) {
        SkipSpace();
        size_t p = pos_;
        bool negative = false;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
        size_t digitsStart = p;
        int64_t value = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            value = value * 10 + (text_[p] - '0');
            // Lets the magnitude reach 2147483648 so that -2147483648 fits; without a minus sign
            // the check after the loop rejects it. Returning here also keeps a long run of digits
            // from overflowing the 64-bit value.
            if (value > int64_t{std::numeric_limits<int>::max()} + 1) return false;
            ++p;
        }
        if (p == digitsStart) return false;
        if (negative) value = -value;
        if (value > std::numeric_limits<int>::max()) return false;
        out = static_cast<int>(value);
        pos_ = p;
        return true;
    }

    // %x: optional sign and 0x prefix, then hexadecimal digits; wraps like strtoul into 32 bits.
    bool Hex(uint32_t& out) {
        SkipSpace();
        size_t p = pos_;
        bool negative = false;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
        // Takes 0x as a prefix only when a hexadecimal digit follows: "0x1F" gives 31, while "0xg"
        // gives 0 and leaves the cursor at the x.
        if (p + 1 < text_.size() && text_[p] == '0' &&
            (text_[p + 1] == 'x' || text_[p + 1] == 'X') && p + 2 < text_.size() &&
            HexDigit(text_[p + 2]) >= 0) {
            p += 2;
        }
        size_t digitsStart = p;
        uint32_t value = 0;
        for (int d; p < text_.size() && (d = HexDigit(text_[p])) >= 0; ++p) {
            value = value * 16 + static_cast<uint32_t>(d);
        }
        if (p == digitsStart) return false;
        out = negative ? 0u - value : value;
        pos_ = p;
        return true;
    }

private:
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::string_view ReplyText(std::string_view body) {
    body = body.substr(0, kReplyTextMax);
    size_t nul = body.find('\0');
    return nul == std::string_view::npos ? body : body.substr(0, nul);
}

std::optional<IrcConnectInfo> ScanLoginReply(std::string_view text) {
    CScanner scan(text);
    IrcConnectInfo info;
    if (!scan.Literal(R"({"d":{"__type":"Skyledger.IRCConnectInformation","nick":")")) return {};
    // A 21-character nick stops after 20, and the next literal then fails on the leftover
    // character, so no shortened nick is returned.
    if (!scan.SetUntil('"', 20, info.nick)) return {};
    if (!scan.Literal(R"(","port":)")) return {};
    if (!scan.Decimal(info.port)) return {};
    if (!scan.Literal(R"(,"server":")")) return {};
    if (!scan.SetUntil('"', 255, info.server)) return {};
    // A server name cut at 255 characters is not the server; insist on its closing quote.
    if (!scan.Literal("\"")) return {};
    return info;
}

std::optional<VersionOffer> ScanVersionReply(std::string_view text) {
    CScanner scan(text);
    VersionOffer offer;
    std::string address;
    if (!scan.Hex(offer.mostSignificant)) return {};
    if (!scan.Hex(offer.leastSignificant)) return {};
    // SetUntil keeps blanks, so those between the second word and the description must go here.
    scan.SkipSpace();
    if (!scan.SetUntil('#', 255, offer.description)) return {};
    if (!scan.Word(255, address)) return {};
    // Word succeeds only with at least one character, so substr(1) cannot throw. When the
    // description ended at '#', this drops that '#'; a lone "#" leaves an empty address.
    offer.downloadUrl = address.substr(1);
    return offer;
}

}  // namespace kestrova
