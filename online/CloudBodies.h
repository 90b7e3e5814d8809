#pragma once

// Request bodies of the service's web methods, byte for byte. The service speaks a relaxed object
// notation (bare outer keys, single-quoted strings and inner keys, bare true/false), so these are
// built by hand rather than by a JSON library.

#include <string>
#include <string_view>
#include <vector>

#include "model/TagInfo.h"

namespace kestrova {

inline constexpr const char* kPathManagerLogin = "/quillonManager.asmx/ManagerLogin";
inline constexpr const char* kPathManagerUpdateAll = "/quillonManager.asmx/ManagerUpdateAll";
inline constexpr const char* kPathManagerUpdate = "/quillonManager.asmx/ManagerUpdate";
inline constexpr const char* kPathManagerLogout = "/quillonManager.asmx/ManagerLogout";
inline constexpr const char* kPathCreateAccount = "/quillonManager.asmx/CreateAccount";
inline constexpr const char* kPathUpdateAccount = "/quillonManager.asmx/UpdateAccount";
inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Backslash, double quote, single quote, line feed, carriage return and tab get a backslash form.
// The backslash goes first, so the backslashes the later forms add are never doubled.
std::string EscapeJsonText(std::string_view text);
void AppendEscapedJsonText(std::string& out, std::string_view text);

// Battery voltage with six decimals, 2.1 * 256 / batADCout. A tag that has never reported a
// battery reading (0) is sent as 0.000000 rather than an infinity the service cannot parse.
void AppendBatteryText(std::string& out, int32_t batADCout);

// One tag object, "{'battery':...,'beepOptionDefault':...}".
std::string TagJson(const CTagInfo& tag);
void AppendTagJson(std::string& out, const CTagInfo& tag);

// ManagerLogin and ManagerUpdateAll: the account and every record in table order.
std::string SyncAllBody(std::string_view email, std::string_view password,
                        const std::vector<CTagInfo>& tags);
// ManagerUpdate: the account and one record under "tag:".
std::string UploadTagBody(std::string_view email, std::string_view password, const CTagInfo& tag);
// ManagerLogout and CreateAccount.
std::string AccountBody(std::string_view email, std::string_view password);
// UpdateAccount.
std::string UpdateAccountBody(std::string_view email, std::string_view password,
                              std::string_view newEmail, std::string_view newPassword);

}  // namespace kestrova
