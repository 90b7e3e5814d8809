#pragma once

// The remote command channel's protocol, without the socket: what a receipt of bytes from the
// chat server makes the program send, show and do, the talker table, and who may command tags.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stick/packet/Packet.h"

namespace kestrova {

inline constexpr size_t kIrcReceiveMax = 511;  // one receipt
// The longest line the chat protocol allows, its carriage return and line feed included; longer
// lines are dropped whole.
inline constexpr size_t kIrcLineMax = 512;
inline constexpr int kEventCommandCode = 9;
inline constexpr int kEventTagNumber = 256;
inline constexpr uint32_t kEventTalkerKey = (9u << 16) | 256u;  // 590080
// Talkers are kept until answered; a sender inventing keys cannot grow the table without end.
inline constexpr size_t kMaxTalkers = 4096;
// A talker whose command led to no upload in this time is forgotten.
inline constexpr std::chrono::minutes kTalkerLifetime{10};

// Remote command codes whose answers do not come under the code that was sent: a seconds beep
// with the choice "until stop" or "until moved" is answered as those commands.
inline constexpr int kRemoteBeepSeconds = CMD_BEEP_SECONDS;
inline constexpr int kRemoteBeepUntilMoved = CMD_BEEP_UNTIL_MOVED;
inline constexpr int kRemoteBeepUntilStop = CMD_BEEP_UNTIL_STOP;
// The beep choices of those commands (the tag command ids 12 and 17).
inline constexpr int kBeepChoiceUntilStop = 12;
inline constexpr int kBeepChoiceUntilMoved = 17;

// (command code & 0xFFFF) << 16 | (tag number & 0xFFFF); always 590080 for command code 9.
uint32_t TalkerKey(int commandCode, int tagNumber);

// "USER %s * * :%s\r\nNICK %s\r\n"
std::string IrcRegistration(std::string_view nick);

// A nick we can put into a command line: 1 to 64 characters, no blank, control character, ':',
// '!' or '@', and not starting with '#' or '&'.
bool IsUsableIrcNick(std::string_view nick);

// The remote message "%d_%d %d": tag number, '_', command code, blanks, argument.
struct RemoteCommandText {
    int tagNumber = 0;
    int commandCode = 0;
    int argument = 0;

    bool operator==(const RemoteCommandText&) const = default;
};
std::optional<RemoteCommandText> ScanRemoteCommand(std::string_view message);

// The message part of a PRIVMSG line: from 8 characters after "PRIVMSG", after its first colon.
// Nothing when the line has no "PRIVMSG".
std::optional<std::string_view> PrivmsgMessage(std::string_view line);
// The line from its second character up to its first '!' (empty without one).
std::string_view TalkerNickOf(std::string_view line);
// The "nick!user@host" prefix after the leading ':' (empty when the line has none).
std::string_view PrefixOf(std::string_view line);

// The whole-table remote commands (161, 170, 201, 202): answered by the upload of every tag.
bool IsWholeTableRemoteCode(int commandCode);
// The key of the upload that carries a command's outcome: the tag's answer to 68 with the beep
// choice 12 or 17 is a 70 or 69; whole-table commands are answered by the upload of tag 255.
uint32_t AnswerKey(const RemoteCommandText& command);

// A chat line as the trace shows it: control characters and backslashes escaped (\r, \n, \t,
// \\, \xNN), so a line cannot forge or break other trace lines; at most maxBytes of it.
std::string EscapeForTrace(std::string_view text, size_t maxBytes = 600);

// "PRIVMSG %s :%d_%d %s\r\n", or "PRIVMSG %s :256_9 %d\r\n" with the tag number for code 9.
std::string FormatTalkerReply(std::string_view nick, int tagNumber, int commandCode,
                              std::string_view text);

// IRC wildcard match ('*' any run, '?' one character), ASCII case-insensitive.
bool IrcMaskMatch(std::string_view mask, std::string_view text);

// Who may command the tags: users whose host is the chat server's own (the service's relay runs
// there), and senders matching a mask the user allowed.
class CSenderPolicy {
public:
    // addresses: the server's addresses as text; loopback: the server is on this machine, so
    // localhost, 127.0.0.1 and ::1 count as its own too.
    void SetChatServer(std::string name, std::vector<std::string> addresses, bool loopback);
    void SetAllowMasks(std::vector<std::string> masks);
    bool Vouches(std::string_view prefix) const;

private:
    std::string serverName_;
    std::vector<std::string> serverAddresses_;
    bool loopback_ = false;
    std::vector<std::string> masks_;
};

class IIrcProtocolHost {
public:
    virtual ~IIrcProtocolHost() = default;
    virtual void SendToServer(std::string_view bytes) = 0;
    virtual void ShowStatus(const char* text) = 0;
    // WM_REMOTE_COMMAND: talker key (command code << 16 | tag number) and the argument.
    virtual void PostRemoteCommand(uint32_t key, int argument) = 0;
    // The chat server did not take our registration (nick in use, refused); statusText says why.
    virtual void RegistrationRefused(const std::string& statusText) {
        ShowStatus(statusText.c_str());
    }
};

// One remote user waiting for the outcome of a command.
struct CTalker {
    std::string nick;
    int tagNumber = 0;    // as sent: the answer names it
    int commandCode = 0;  // as sent
    uint32_t answerKey = 0;
    uint64_t sequence = 0;  // order of arrival, from 1
    std::chrono::steady_clock::time_point recorded;
};

class CIrcProtocol {
public:
    explicit CIrcProtocol(IIrcProtocolHost& host) : host_(host) {}

    CSenderPolicy& Senders() { return senders_; }

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // A new connection: no partial line, not registered.
    void Reset();
    // One receipt. A line ends at its line feed; the part after the last one waits for the next
    // receipt. Lines longer than kIrcLineMax are dropped whole, up to their line feed.
    void HandleReceipt(std::string_view bytes);
    // One line without its line feed (a trailing carriage return is allowed).
    void HandleLine(std::string_view line);
    bool Registered() const { return registered_; }

    // The immediate answers ("Err", "Not Attached"): the talker who sent exactly this tag number
    // and command code. With sentAs (the LastSequence of the command being answered), only if
    // that talker was recorded for that very command: one who repeated a waiting command was not.
    bool ReplyToTalker(int tagNumber, int commandCode, std::string_view text, uint64_t sentAs = 0);
    // An upload of one tag with the command code of the tag's answer: the oldest talker whose
    // command that answer carries, among those recorded up to `recordedUpTo` (a command recorded
    // later was not yet carried out when the upload began).
    bool AnswerUpload(int tagNumber, int commandCode, std::string_view text,
                      uint64_t recordedUpTo = std::numeric_limits<uint64_t>::max());
    // An upload of every tag after a whole-table command: all those commands had their answers,
    // so every whole-table talker recorded up to `recordedUpTo` is answered. The number answered.
    int AnswerWholeTable(int commandCode, std::string_view text,
                         uint64_t recordedUpTo = std::numeric_limits<uint64_t>::max());
    // Sequence number of the last talker command seen (recorded or not).
    uint64_t LastSequence() const { return sequence_; }

    // By the key of the tag number and command code sent.
    const std::map<uint32_t, CTalker>& Talkers() const { return talkers_; }

private:
    void HandleCommandLine(std::string_view line, const RemoteCommandText& command);
    void HandleRegistrationReply(std::string_view line);
    void ExpireTalkers();
    void Answer(std::map<uint32_t, CTalker>::iterator it, int eventTagNumber,
                std::string_view text);

    IIrcProtocolHost& host_;
    CSenderPolicy senders_;
    std::map<uint32_t, CTalker> talkers_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    uint64_t sequence_ = 0;
    std::string partial_;      // the line still waiting for its line feed
    bool discarding_ = false;  // inside an over-long line, up to its line feed
    bool registered_ = false;
    bool refused_ = false;
};

}  // namespace kestrova
