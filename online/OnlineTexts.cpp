#include "online/OnlineTexts.h"

#include <string>

namespace kestrova {

std::string FormatInternetError(int code, std::string_view message) {
    std::string text = "Internet connection failed with error ";
    text += std::to_string(code);
    text += ": ";
    text += message;
    return text;
}

std::string FormatConnectError(int code, std::string_view message) {
    return "Skyledger connect error: " + FormatInternetError(code, message) + "(" +
           std::to_string(code) + ")";
}

std::string FormatVersionConnectError(int code, std::string_view message) {
    return "Could not open Internet to check version update: " +
           FormatInternetError(code, message) + "(" + std::to_string(code) + ")";
}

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

}  // namespace kestrova
