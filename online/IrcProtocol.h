#pragma once

// The remote command channel's protocol, without the socket: what a receipt of bytes from the
// chat server makes the program send, show and do, the talker table, and who may command tags.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

inline constexpr size_t kIrcReceiveMax = 511;  // one receipt
inline constexpr size_t kIrcLineMax = 510;     // longer lines are dropped
inline constexpr int kEventCommandCode = 9;
inline constexpr int kEventTagNumber = 256;
inline constexpr uint32_t kEventTalkerKey = (9u << 16) | 256u;  // 590080
// Talkers are kept until answered; a sender inventing keys cannot grow the table without end.
inline constexpr size_t kMaxTalkers = 4096;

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
};

class CIrcProtocol {
public:
    explicit CIrcProtocol(IIrcProtocolHost& host) : host_(host) {}

    CSenderPolicy& Senders() { return senders_; }

    // One receipt: split at line feeds, each piece a line (carriage returns stay). Nothing is kept
    // for the next receipt.
    void HandleReceipt(std::string_view bytes);
    void HandleLine(std::string_view line);

    // Answers the talker waiting under the key of (tag number, command code) and forgets it.
    bool ReplyToTalker(int tagNumber, int commandCode, std::string_view text);

    const std::map<uint32_t, std::string>& Talkers() const { return talkers_; }

private:
    void HandleCommandLine(std::string_view line, const RemoteCommandText& command);

    IIrcProtocolHost& host_;
    CSenderPolicy senders_;
    std::map<uint32_t, std::string> talkers_;
};

}  // namespace kestrova
