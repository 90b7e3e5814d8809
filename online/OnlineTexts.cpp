/*
 * Builds the messages shown to the user when a connection, an HTTP request, an email or the chat
 * registration fails. The connection and email formatters wrap FormatInternetError, while the two
 * chat formatters pass the server's words through Printable first.
 */
#include "online/OnlineTexts.h"

#include <string>

namespace kestrova {
namespace {

// What a server sent, safe for the status bar: printable ASCII only, trimmed, bounded.
std::string Printable(std::string_view text, size_t maxChars) {
    std::string out;
    for (char c : text) {
        if (out.size() >= maxChars) break;
        auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    size_t start = out.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : out.substr(start);
}

}  // namespace

std::string FormatInternetError(int code, std::string_view message) {
    std::string text = "Internet connection failed with error ";
    text += std::to_string(code);
    text += ": ";
    text += message;
    return text;
}

// The code appears twice: 5 with "Denied" ends in "error 5: Denied(5)".
std::string FormatConnectError(int code, std::string_view message) {
    return "Skyledger connect error: " + FormatInternetError(code, message) + "(" +
           std::to_string(code) + ")";
}

std::string FormatVersionConnectError(int code, std::string_view message) {
    return "Could not open Internet to check version update: " +
           FormatInternetError(code, message) + "(" + std::to_string(code) + ")";
}

// The reply text is taken over unchanged, line breaks included.
std::string FormatHttpErrorBox(std::string_view replyText, int httpStatus) {
    std::string text(replyText);
    text += "\n(Http Status ";
    text += std::to_string(httpStatus);
    text += ")";
    return text;
}

std::string FormatEmailHttpStatus(std::string_view statusText) {
    return "Email not sent: HTTP status " + std::string(statusText);
}

std::string FormatEmailNotSent(int code, std::string_view message) {
    return "Email not sent: " + FormatInternetError(code, message);
}

std::string FormatChatNickInUse(std::string_view nick) {
    return "Skyledger chat refused the name " + Printable(nick, 64) + ": it is already in use.";
}

std::string FormatChatRefused(std::string_view reason) {
    // Cleaned before the test for emptiness, so a reason made up of blanks also reads "no reason
    // given".
    std::string text = Printable(reason, 200);
    return "Skyledger chat refused the connection: " + (text.empty() ? "no reason given" : text);
}

}  // namespace kestrova
