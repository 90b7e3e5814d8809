#include "online/IrcProtocol.h"

#include <algorithm>
#include <limits>

#include "platform/DebugLog.h"

namespace kestrova {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// %d after optional blanks; values outside int do not match.
bool ScanDecimal(std::string_view text, size_t& pos, int& out) {
    size_t p = pos;
    while (p < text.size() && IsSpace(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    size_t digits = p;
    int64_t value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        value = value * 10 + (text[p] - '0');
        if (value > int64_t{std::numeric_limits<int>::max()} + 1) return false;
        ++p;
    }
    if (p == digits) return false;
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(value);
    pos = p;
    return true;
}

int TraceLength(std::string_view text) {
    return static_cast<int>(std::min<size_t>(text.size(), 1000));
}

}  // namespace

uint32_t TalkerKey(int commandCode, int tagNumber) {
    if (commandCode == kEventCommandCode) return kEventTalkerKey;
    return (static_cast<uint32_t>(commandCode) & 0xFFFFu) << 16 |
           (static_cast<uint32_t>(tagNumber) & 0xFFFFu);
}

std::string IrcRegistration(std::string_view nick) {
    std::string n(nick);
    return "USER " + n + " * * :" + n + "\r\nNICK " + n + "\r\n";
}

bool IsUsableIrcNick(std::string_view nick) {
    if (nick.empty() || nick.size() > 64) return false;
    if (nick[0] == '#' || nick[0] == '&') return false;
    for (char c : nick) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == ':' || c == '!' || c == '@' || c == ',') {
            return false;
        }
    }
    return true;
}

std::optional<RemoteCommandText> ScanRemoteCommand(std::string_view message) {
    RemoteCommandText command;
    size_t pos = 0;
    if (!ScanDecimal(message, pos, command.tagNumber)) return {};
    if (pos >= message.size() || message[pos] != '_') return {};
    ++pos;
    if (!ScanDecimal(message, pos, command.commandCode)) return {};
    if (!ScanDecimal(message, pos, command.argument)) return {};
    return command;
}

std::optional<std::string_view> PrivmsgMessage(std::string_view line) {
    size_t at = line.find("PRIVMSG");
    if (at == std::string_view::npos) return {};
    size_t start = at + 8;
    std::string_view rest = start < line.size() ? line.substr(start) : std::string_view{};
    size_t colon = rest.find(':');
    return colon == std::string_view::npos ? rest : rest.substr(colon + 1);
}

std::string_view TalkerNickOf(std::string_view line) {
    size_t bang = line.find('!');
    if (bang == std::string_view::npos || bang < 1) return {};
    return line.substr(1, bang - 1);
}

std::string_view PrefixOf(std::string_view line) {
    if (line.empty() || line[0] != ':') return {};
    size_t space = line.find(' ');
    return line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
}

std::string FormatTalkerReply(std::string_view nick, int tagNumber, int commandCode,
                              std::string_view text) {
    std::string out = "PRIVMSG ";
    out += nick;
    if (commandCode == kEventCommandCode) {
        out += " :256_9 ";
        out += std::to_string(tagNumber);
    } else {
        out += " :";
        out += std::to_string(tagNumber);
        out += '_';
        out += std::to_string(commandCode);
        out += ' ';
        out += text;
    }
    out += "\r\n";
    return out;
}

bool IrcMaskMatch(std::string_view mask, std::string_view text) {
    // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
    size_t m = 0, t = 0, starMask = std::string_view::npos, starText = 0;
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starText = t;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(text[t]))) {
            ++m;
            ++t;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

void CSenderPolicy::SetChatServer(std::string name, std::vector<std::string> addresses,
                                  bool loopback) {
    serverName_ = std::move(name);
    serverAddresses_ = std::move(addresses);
    loopback_ = loopback;
}

void CSenderPolicy::SetAllowMasks(std::vector<std::string> masks) {
    masks_ = std::move(masks);
}

bool CSenderPolicy::Vouches(std::string_view prefix) const {
    for (const std::string& mask : masks_) {
        if (!mask.empty() && IrcMaskMatch(mask, prefix)) return true;
    }
    size_t bang = prefix.find('!');
    if (bang == std::string_view::npos) return false;
    size_t at = prefix.find('@', bang);
    if (at == std::string_view::npos) return false;
    std::string_view host = prefix.substr(at + 1);
    if (host.empty()) return false;
    if (!serverName_.empty() && EqualsNoCase(host, serverName_)) return true;
    for (const std::string& address : serverAddresses_) {
        if (EqualsNoCase(host, address)) return true;
    }
    if (loopback_) {
        for (std::string_view own : {"localhost", "127.0.0.1", "::1"}) {
            if (EqualsNoCase(host, own)) return true;
        }
    }
    return false;
}

void CIrcProtocol::HandleReceipt(std::string_view bytes) {
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        size_t stop = end == std::string_view::npos ? bytes.size() : end;
        if (stop > start) HandleLine(bytes.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void CIrcProtocol::HandleLine(std::string_view line) {
    if (line.size() > kIrcLineMax) {
        DebugLog("IRC line of %zu bytes dropped (longer than %zu)\n", line.size(), kIrcLineMax);
        return;
    }
    DebugLog("IRC< %.*s\n", TraceLength(line), line.data());

    if (line.substr(0, 4) == "PING") {
        // "PONG " and the rest of the line exactly as received: its own leading blank and its
        // carriage return stay, so "PING :srv\r" is answered "PONG  :srv\r\r\n".
        std::string pong = "PONG ";
        pong += line.substr(4);
        pong += "\r\n";
        host_.SendToServer(pong);
        host_.ShowStatus("Connected to Skyledger");
    }

    std::optional<std::string_view> message = PrivmsgMessage(line);
    if (!message) return;
    std::optional<RemoteCommandText> command = ScanRemoteCommand(*message);
    if (!command) return;
    HandleCommandLine(line, *command);
}

void CIrcProtocol::HandleCommandLine(std::string_view line, const RemoteCommandText& command) {
    std::string_view prefix = PrefixOf(line);
    if (!senders_.Vouches(prefix)) {
        DebugLog("Ignored remote command from %.*s: sender not vouched for by the service\n",
                 TraceLength(prefix), prefix.data());
        return;
    }
    std::string_view nick = TalkerNickOf(line);
    if (!IsUsableIrcNick(nick)) {
        DebugLog("Ignored remote command: talker nick unusable\n");
        return;
    }
    uint32_t key = TalkerKey(command.commandCode, command.tagNumber);
    if (talkers_.size() >= kMaxTalkers && talkers_.find(key) == talkers_.end()) {
        DebugLog("Ignored remote command: %zu talkers already wait\n", talkers_.size());
        return;
    }
    talkers_.emplace(key, std::string(nick));  // the talker already waiting stays
    DebugLog("Added talker %.*s for %u (id=%d, cmd=%d) \n", TraceLength(nick), nick.data(), key,
             command.tagNumber, command.commandCode);
    if (key == 9) return;
    host_.PostRemoteCommand(key, command.argument);
}

bool CIrcProtocol::ReplyToTalker(int tagNumber, int commandCode, std::string_view text) {
    uint32_t key = TalkerKey(commandCode, tagNumber);
    DebugLog("Finding talker for %u (id=%d, cmd=%d)... ", key, tagNumber, commandCode);
    auto it = talkers_.find(key);
    if (it == talkers_.end()) {
        DebugLog("Not Found\n");
        return false;
    }
    DebugLog("Found, sending IRC\n");
    std::string nick = std::move(it->second);
    talkers_.erase(it);
    host_.SendToServer(FormatTalkerReply(nick, tagNumber, commandCode, text));
    return true;
}

}  // namespace kestrova
