#pragma once

// The online service's user-visible texts and the formatters that fill them in. Kept apart from
// the network code so the exact wording can be checked without any network.

#include <string>
#include <string_view>

namespace kestrova {

inline constexpr const char* kTextUploadedAll = "Uploaded all tag information to Skyledger";
inline constexpr const char* kTextUploadedTag = "Uploaded a tag information to Skyledger";
inline constexpr const char* kTextExecutedRemote = "Executed a command from Skyledger";
inline constexpr const char* kTextFailedToConnect = "Failed to connect with Skyledger";
inline constexpr const char* kTextChatConnected = "Connected to Skyledger";
inline constexpr const char* kTextChatLost = "Connection to Skyledger Lost.";
inline constexpr const char* kTextEmailSent = "Email sent";
inline constexpr const char* kTextUpToDate = "This version is up to date.";
inline constexpr const char* kCaptionServiceError = "Skyledger returned error";
// The account dialog's boxes.
inline constexpr const char* kTextPasswordMismatch = "Password does not match";
inline constexpr const char* kCaptionRegistration = "Skyledger Registration";
inline constexpr const char* kCaptionAccountConnectError = "Error connecting to server";
inline constexpr const char* kCaptionAccountServerError = "Server returned error";

// "Internet connection failed with error %d: %s"
std::string FormatInternetError(int code, std::string_view message);
// "Skyledger connect error: %s(%d)" around FormatInternetError.
std::string FormatConnectError(int code, std::string_view message);
// "Could not open Internet to check version update: %s(%d)" around FormatInternetError.
std::string FormatVersionConnectError(int code, std::string_view message);
// "%s\n(Http Status %d)": the service's reply text and its HTTP status.
std::string FormatHttpErrorBox(std::string_view replyText, int httpStatus);
// "Email not sent: HTTP status %s"
std::string FormatEmailHttpStatus(std::string_view statusText);
// "Email not sent: %s" around FormatInternetError.
std::string FormatEmailNotSent(int code, std::string_view message);
// The chat server did not register us: "Skyledger chat refused the name %s: it is already in
// use." for 433, else "Skyledger chat refused the connection: %s" with the server's reason.
// Both are cut to printable text of a bounded length.
std::string FormatChatNickInUse(std::string_view nick);
std::string FormatChatRefused(std::string_view reason);

}  // namespace kestrova
