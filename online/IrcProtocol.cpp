/*
 * Turns the bytes a chat server sends into commands for the host and carries the outcomes back to
 * the users who asked. HandleReceipt cuts receipts into lines; HandleLine answers PING, watches
 * for the registration result and hands a scanned command to HandleCommandLine, which checks the
 * sender, records a talker and posts the command. The host's later call to ReplyToTalker,
 * AnswerUpload or AnswerWholeTable finds talkers in the shared table, removes them and sends the
 * reply. Sequence numbers tie answers to the commands seen so far. Until a CSenderPolicy is filled
 * in, it vouches for nobody.
 */
#include "online/IrcProtocol.h"

#include <algorithm>
#include <limits>

#include "online/OnlineTexts.h"
#include "platform/DebugLog.h"

namespace kestrova {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes outside A to Z come back unchanged, so comparisons do not depend on the locale.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// %d after optional blanks; values outside int do not match.
bool ScanDecimal(std::string_view text, size_t& pos, int& out) {
    // Works on a copy, so a failed scan leaves both pos and out as they were.
    size_t p = pos;
    while (p < text.size() && IsSpace(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    size_t digits = p;
    int64_t value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        value = value * 10 + (text[p] - '0');
        // The limit is one above INT_MAX so that -2147483648 can still be read; the sign is
        // applied later. Testing after each digit also keeps the 64-bit value from overflowing on
        // a long run of digits.
        if (value > int64_t{std::numeric_limits<int>::max()} + 1) return false;
        ++p;
    }
    if (p == digits) return false;
    if (negative) value = -value;
    // Stops a positive 2147483648, which the looser limit in the loop let through.
    if (value > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(value);
    pos = p;
    return true;
}

// The precision for "%.*s" must be an int, and the views traced this way have no terminating zero.
// The cap keeps the conversion in range.
int TraceLength(std::string_view text) {
    return static_cast<int>(std::min<size_t>(text.size(), 1000));
}

// The parts of a line: ":prefix COMMAND params... :trailing".
struct IrcLineParts {
    // All three parts are views into the line given to SplitLine and last no longer than it does.
    // A part the line lacks stays empty.
    std::string_view command;
    std::string_view firstParams;  // the middle parameters, as one text
    std::string_view trailing;
};

// For ":srv 433 * bob :Name in use" the command is "433", firstParams is "* bob" and trailing is
// "Name in use". A line with a prefix and nothing after it gives three empty parts.
IrcLineParts SplitLine(std::string_view line) {
    IrcLineParts parts;
    size_t pos = 0;
    if (!line.empty() && line[0] == ':') {
        pos = line.find(' ');
        if (pos == std::string_view::npos) return parts;
    }
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return parts;
    size_t end = line.find(' ', pos);
    parts.command = line.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) return parts;
    std::string_view rest = line.substr(end + 1);
    size_t colon = rest.find(" :");
    // When the trailing part follows the command directly, its blank has already been cut off and
    // " :" would miss it: "ERROR :Closing" leaves ":Closing" here. That is also why one character
    // is skipped below instead of two.
    if (rest.substr(0, 1) == ":") colon = 0;
    if (colon == std::string_view::npos) {
        parts.firstParams = rest;
    } else {
        parts.firstParams = rest.substr(0, colon);
        parts.trailing = rest.substr(colon == 0 ? 1 : colon + 2);
    }
    return parts;
}

// The n-th (from 0) blank-separated word.
std::string_view Word(std::string_view text, size_t n) {
    size_t pos = 0;
    for (;;) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string_view::npos) return {};
        size_t end = text.find(' ', pos);
        if (n-- == 0) return text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (end == std::string_view::npos) return {};
        pos = end;
    }
}

// Replies by which a chat server turns a registration down.
bool RefusesRegistration(std::string_view command) {
    for (std::string_view code : {"432", "433", "436", "437", "451", "461", "462", "463", "464",
                                  "465", "466", "484", "ERROR"}) {
        if (command == code) return true;
    }
    return false;
}

}  // namespace

// Code 68 for tag 3 gives 68 * 65536 + 3 = 4456451. Code 9 ignores the tag, so there is a single
// slot for an event talker. Larger numbers are cut to 16 bits here, which is why HandleCommandLine
// checks the range before asking for a key.
uint32_t TalkerKey(int commandCode, int tagNumber) {
    if (commandCode == kEventCommandCode) return kEventTalkerKey;
    return (static_cast<uint32_t>(commandCode) & 0xFFFFu) << 16 |
           (static_cast<uint32_t>(tagNumber) & 0xFFFFu);
}

// The nick is inserted as it stands, so it must hold no blank or line break; IsUsableIrcNick tests
// for both.
std::string IrcRegistration(std::string_view nick) {
    std::string n(nick);
    return "USER " + n + " * * :" + n + "\r\nNICK " + n + "\r\n";
}

bool IsUsableIrcNick(std::string_view nick) {
    if (nick.empty() || nick.size() > 64) return false;
    if (nick[0] == '#' || nick[0] == '&') return false;
    for (char c : nick) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned values they are accepted.
        auto byte = static_cast<unsigned char>(c);
        // The nick becomes the target of a PRIVMSG, where a blank would end it and a comma would
        // start a second target.
        if (byte <= 0x20 || byte == 0x7F || c == ':' || c == '!' || c == '@' || c == ',') {
            return false;
        }
    }
    return true;
}

bool IsWholeTableRemoteCode(int commandCode) {
    return commandCode == 161 || commandCode == 170 || commandCode == 201 || commandCode == 202;
}

// This key can differ from the one the talker is stored under. "3_161 0" is stored under code 161
// and tag 3, but its answer key is that of code 161 and tag 255.
uint32_t AnswerKey(const RemoteCommandText& command) {
    if (IsWholeTableRemoteCode(command.commandCode)) {
        return TalkerKey(command.commandCode, 255);
    }
    if (command.commandCode == kRemoteBeepSeconds) {
        if (command.argument == kBeepChoiceUntilStop) {
            return TalkerKey(kRemoteBeepUntilStop, command.tagNumber);
        }
        if (command.argument == kBeepChoiceUntilMoved) {
            return TalkerKey(kRemoteBeepUntilMoved, command.tagNumber);
        }
    }
    return TalkerKey(command.commandCode, command.tagNumber);
}

// maxBytes limits the bytes read, not the result: one control character such as 0x1B grows to the
// four characters "\x1b", and the dots are added on top.
std::string EscapeForTrace(std::string_view text, size_t maxBytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text.substr(0, maxBytes)) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            // Escaping the backslash keeps a sent backslash followed by "n" distinct from a real
            // line feed.
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    if (text.size() > maxBytes) out += "...";
    return out;
}

// "12_68 17" gives tag 12, code 68 and argument 17. All three numbers are required, and anything
// after the argument is ignored. Signs are accepted, so negative numbers get through and
// HandleCommandLine has to check the range.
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
    // Seven characters for the word and one for the separator after it.
    size_t start = at + 8;
    // When the line ends right after "PRIVMSG", start is one past its size and substr would throw.
    std::string_view rest = start < line.size() ? line.substr(start) : std::string_view{};
    size_t colon = rest.find(':');
    return colon == std::string_view::npos ? rest : rest.substr(colon + 1);
}

// Takes the leading colon on trust. When the first '!' stands in the message instead of the
// prefix, the result contains blanks and IsUsableIrcNick turns it down.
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

// The event form has no place for the text: tag 7 gives "PRIVMSG ann :256_9 7", while tag 3 with
// code 68 and "Err" gives "PRIVMSG ann :3_68 Err".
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
        // The star is tested before the literal comparison; otherwise a '*' in the text would use
        // it up as an ordinary character.
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starText = t;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(text[t]))) {
            ++m;
            ++t;
        } else if (starMask != std::string_view::npos) {
            // On a mismatch the latest star takes in one more character and the mask resumes after
            // it. With "*bc" and "abbc", the match started at the first 'b' fails on the second,
            // and the retry from there succeeds. Earlier stars need no retry, since the latest one
            // can take in whatever they could.
            m = starMask + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Anything but stars left in the mask still needs a character, so "ab?" does not match "ab".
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

// Masks are tried first, against the whole prefix. Failing that, the host must equal one of the
// server's own names in full, ignoring case; a name that merely ends the same way does not count.
bool CSenderPolicy::Vouches(std::string_view prefix) const {
    for (const std::string& mask : masks_) {
        // An empty mask would match a line without a prefix, so it is skipped.
        if (!mask.empty() && IrcMaskMatch(mask, prefix)) return true;
    }
    size_t bang = prefix.find('!');
    if (bang == std::string_view::npos) return false;
    // Searching from the '!' onwards keeps an '@' inside the nick from being taken for the start
    // of the host.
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

// The talkers and the sequence counter are kept, so users still waiting can be answered after a
// reconnect and numbers handed out earlier are not used again.
void CIrcProtocol::Reset() {
    partial_.clear();
    discarding_ = false;
    registered_ = false;
    refused_ = false;
}

void CIrcProtocol::HandleReceipt(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
        const bool complete = end != std::string_view::npos;
        if (!discarding_) {
            // The line feed counts towards the limit, also while it has yet to come.
            if (partial_.size() + piece.size() > kIrcLineMax - 1) {
                DebugLog("IRC line longer than %zu bytes dropped: %s\n", kIrcLineMax,
                         EscapeForTrace(partial_.empty() ? piece : std::string_view(partial_), 80)
                             .c_str());
                partial_.clear();
                discarding_ = true;
            }
        }
        if (discarding_) {
            // The line feed ends the dropped line as well, so the next piece is read normally.
            if (complete) discarding_ = false;
            continue;
        }
        if (!complete) {
            partial_.append(piece);
            break;
        }
        if (partial_.empty()) {
            HandleLine(piece);
        } else {
            partial_.append(piece);
            // The line is moved to a local so that HandleLine's views stay valid even if a host
            // callback calls Reset, which clears partial_.
            std::string line = std::move(partial_);
            partial_.clear();
            HandleLine(line);
        }
    }
}

void CIrcProtocol::HandleLine(std::string_view raw) {
    if (raw.empty()) return;
    DebugLog("IRC< %s\n", EscapeForTrace(raw).c_str());
    // The line feed ends the line; a carriage return before it belongs to the end of line too.
    std::string_view line = raw;
    if (line.back() == '\r') line.remove_suffix(1);

    if (raw.substr(0, 4) == "PING") {
        // "PONG " and the rest of the line exactly as received: its own leading blank and its
        // carriage return stay, so "PING :srv\r" is answered "PONG  :srv\r\r\n".
        std::string pong = "PONG ";
        pong += raw.substr(4);
        pong += "\r\n";
        host_.SendToServer(pong);
        host_.ShowStatus("Connected to Skyledger");
    }
    if (!registered_) HandleRegistrationReply(line);

    std::optional<std::string_view> message = PrivmsgMessage(line);
    if (!message) return;
    std::optional<RemoteCommandText> command = ScanRemoteCommand(*message);
    if (!command) return;
    HandleCommandLine(line, *command);
}

void CIrcProtocol::HandleRegistrationReply(std::string_view line) {
    IrcLineParts parts = SplitLine(line);
    // Tested before the refusals, so a connection that was first refused can still become
    // registered.
    if (parts.command == "001") {
        registered_ = true;
        return;
    }
    // One refusal is reported per connection; Reset allows the next.
    if (refused_ || !RefusesRegistration(parts.command)) return;
    refused_ = true;
    // "433 <current nick or *> <nick> :Nickname already in use"
    std::string text;
    if (parts.command == "433") {
        // The refused nick is the second parameter; a server that sends just one has that one
        // shown instead.
        std::string_view nick = Word(parts.firstParams, 1);
        text = FormatChatNickInUse(nick.empty() ? Word(parts.firstParams, 0) : nick);
    } else {
        text = FormatChatRefused(parts.trailing.empty() ? parts.firstParams : parts.trailing);
    }
    DebugLog("Chat registration refused: %s\n", EscapeForTrace(line).c_str());
    host_.RegistrationRefused(text);
}

void CIrcProtocol::HandleCommandLine(std::string_view line, const RemoteCommandText& command) {
    std::string_view prefix = PrefixOf(line);
    if (!senders_.Vouches(prefix)) {
        DebugLog("Ignored remote command from %s: sender not vouched for by the service\n",
                 EscapeForTrace(prefix, 200).c_str());
        return;
    }
    std::string_view nick = TalkerNickOf(line);
    if (!IsUsableIrcNick(nick)) {
        DebugLog("Ignored remote command: talker nick unusable\n");
        return;
    }
    // For example, 65537_68 cut to 16 bits would take the key of 1_68.
    if (command.tagNumber < 0 || command.tagNumber > 0xFFFF || command.commandCode < 0 ||
        command.commandCode > 0xFFFF) {
        // Cut to the key's 16 bits it would pass for another command, tag or talker: it is an
        // unknown command, answered as sent without ever forming a key.
        DebugLog("Remote command %d_%d from %.*s does not fit a talker key: answered Err\n",
                 command.tagNumber, command.commandCode, TraceLength(nick), nick.data());
        host_.SendToServer(FormatTalkerReply(nick, command.tagNumber, command.commandCode, "Err"));
        return;
    }
    // Old talkers go first, so they neither fill the table nor keep a new sender from taking their
    // key.
    ExpireTalkers();
    uint32_t key = TalkerKey(command.commandCode, command.tagNumber);
    // In a full table a repeat of a waiting command is still let through, because it adds no
    // entry.
    if (talkers_.size() >= kMaxTalkers && talkers_.find(key) == talkers_.end()) {
        DebugLog("Ignored remote command: %zu talkers already wait\n", talkers_.size());
        return;
    }
    // Repeats are counted too, while the waiting talker keeps its older number; ReplyToTalker
    // relies on the difference. The number must be set before the command is posted, so that
    // LastSequence already names it.
    ++sequence_;
    CTalker talker;
    talker.nick = std::string(nick);
    talker.tagNumber = command.tagNumber;
    talker.commandCode = command.commandCode;
    talker.answerKey = AnswerKey(command);
    talker.sequence = sequence_;
    talker.recorded = clock_();
    talkers_.emplace(key, std::move(talker));  // the talker already waiting stays
    DebugLog("Added talker %.*s for %u (id=%d, cmd=%d) \n", TraceLength(nick), nick.data(), key,
             command.tagNumber, command.commandCode);
    if (key == 9) return;
    // Posted last, so the talker is in the table even if the host answers from within this call.
    host_.PostRemoteCommand(key, command.argument);
}

// The time runs from the first recording; repeating a waiting command does not extend it.
void CIrcProtocol::ExpireTalkers() {
    const auto now = clock_();
    for (auto it = talkers_.begin(); it != talkers_.end();) {
        if (now - it->second.recorded >= kTalkerLifetime) {
            DebugLog("Talker %s for %u expired unanswered\n", it->second.nick.c_str(), it->first);
            it = talkers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CIrcProtocol::Answer(std::map<uint32_t, CTalker>::iterator it, int eventTagNumber,
                          std::string_view text) {
    // The talker leaves the table before the reply goes out, so a call back from the host cannot
    // answer it twice. The iterator is invalid afterwards.
    CTalker talker = std::move(it->second);
    talkers_.erase(it);
    int tagNumber = talker.commandCode == kEventCommandCode ? eventTagNumber : talker.tagNumber;
    host_.SendToServer(FormatTalkerReply(talker.nick, tagNumber, talker.commandCode, text));
}

bool CIrcProtocol::ReplyToTalker(int tagNumber, int commandCode, std::string_view text,
                                 uint64_t sentAs) {
    ExpireTalkers();
    uint32_t key = TalkerKey(commandCode, tagNumber);
    DebugLog("Finding talker for %u (id=%d, cmd=%d)... ", key, tagNumber, commandCode);
    auto it = talkers_.find(key);
    if (it == talkers_.end()) {
        DebugLog("Not Found\n");
        return false;
    }
    // Sequence numbers start at 1, which leaves 0 free to mean any. If ann's 3_68 is number 5 and
    // bob repeats it as 6, an answer to 6 returns false and ann goes on waiting.
    if (sentAs != 0 && it->second.sequence != sentAs) {
        DebugLog("Not Found (%s waits for an earlier command)\n", it->second.nick.c_str());
        return false;
    }
    DebugLog("Found, sending IRC\n");
    Answer(it, tagNumber, text);
    return true;
}

bool CIrcProtocol::AnswerUpload(int tagNumber, int commandCode, std::string_view text,
                                uint64_t recordedUpTo) {
    ExpireTalkers();
    uint32_t key = TalkerKey(commandCode, tagNumber);
    DebugLog("Finding talker for %u (id=%d, cmd=%d)... ", key, tagNumber, commandCode);
    auto oldest = talkers_.end();
    // The map is ordered by the key as sent, so the whole table is searched by answer key. Several
    // talkers can share one, such as a seconds beep "until stop" and a direct beep until stop for
    // the same tag; the lowest sequence is answered and the others wait for another upload.
    for (auto it = talkers_.begin(); it != talkers_.end(); ++it) {
        if (it->second.answerKey != key || it->second.sequence > recordedUpTo) continue;
        if (oldest == talkers_.end() || it->second.sequence < oldest->second.sequence) oldest = it;
    }
    if (oldest == talkers_.end()) {
        DebugLog("Not Found\n");
        return false;
    }
    DebugLog("Found, sending IRC\n");
    Answer(oldest, tagNumber, text);
    return true;
}

// commandCode matters for the trace alone: an upload after 161 also answers those who sent 170,
// 201 or 202. Each reply names the tag and code its talker sent.
int CIrcProtocol::AnswerWholeTable(int commandCode, std::string_view text, uint64_t recordedUpTo) {
    ExpireTalkers();
    DebugLog("Finding talker for %u (id=%d, cmd=%d)... ", TalkerKey(commandCode, 255), 255,
             commandCode);
    int answered = 0;
    for (auto it = talkers_.begin(); it != talkers_.end();) {
        // Answer erases the entry, so the next one is fetched beforehand; erasing from a map
        // leaves other iterators valid.
        auto next = std::next(it);
        if (IsWholeTableRemoteCode(it->second.commandCode) && it->second.sequence <= recordedUpTo) {
            Answer(it, 255, text);
            ++answered;
        }
        it = next;
    }
    DebugLog(answered ? "Found, sending IRC\n" : "Not Found\n");
    return answered;
}

}  // namespace kestrova
