/*
 * Builds the request bodies by appending text to one string. Each body opens with AppendAccount,
 * which leaves the outer object open so that the caller can add its own members and the closing
 * brace. Tag records go through AppendTagMembers, shared by the single-tag upload and the full
 * list, so both send the same members in the same order. Free text passes through
 * AppendEscapedJsonText, and numbers are formatted without regard to locale.
 */
#include "online/CloudBodies.h"

#include <charconv>

namespace kestrova {
namespace {

template <typename T>
void AppendNumber(std::string& out, T value) {
    // The longest 64-bit integer takes 20 characters, so 32 leaves room. to_chars writes no
    // terminating NUL; result.ptr marks the end.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// "email:'...',password:'...'" shared by every body. The account values are escaped like names:
// unchanged for ordinary values, and a quote in a password can no longer end the string early.
void AppendAccount(std::string& out, std::string_view email, std::string_view password) {
    // The object is left open after the password's closing quote. A caller must append either a
    // comma and more members, or the final brace.
    out += "{email:'";
    AppendEscapedJsonText(out, email);
    out += "',password:'";
    AppendEscapedJsonText(out, password);
    out += '\'';
}

// Writes members without the surrounding braces or a trailing comma, because the callers open and
// close the object differently. A tag that is not alive reports -110 here, whatever its last
// signal reading was.
void AppendTagMembers(std::string& out, const CTagInfo& tag) {
    out += "'battery':";
    AppendBatteryText(out, tag.batADCout);
    out += ",'signaldBm':";
    AppendNumber(out, SignalDbm(tag));
    out += ",'comment':'";
    AppendEscapedJsonText(out, tag.Comment);
    out += "','fired':";
    AppendBool(out, tag.fired);
    out += ",'doormode':";
    AppendBool(out, tag.motion.hmc_doormode);
    out += ",'beeping':";
    AppendBool(out, tag.Beeping);
    out += ",'id':";
    AppendNumber(out, tag.ID);
    out += ",'lastComm':";
    AppendNumber(out, tag.lastComm);
    out += ",'name':'";
    AppendEscapedJsonText(out, tag.Name);
    out += "','typeid':";
    AppendNumber(out, tag.tagType);
    out += ",'beepOptionDefault':";
    AppendNumber(out, tag.BDD);
}

}  // namespace

void AppendEscapedJsonText(std::string& out, std::string_view text) {
    // One pass with a per-character mapping gives exactly what the six whole-text passes give:
    // no later pass matches a character an earlier pass produced, except the backslash, whose
    // pass runs first.
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they match no case
            // and stay intact.
            default:
                out += c;
                break;
        }
    }
}

std::string EscapeJsonText(std::string_view text) {
    std::string out;
    // Room for eight escapes before the string has to grow; more than that still works.
    out.reserve(text.size() + 8);
    AppendEscapedJsonText(out, text);
    return out;
}

void AppendBatteryText(std::string& out, int32_t batADCout) {
    // The zero test avoids dividing by zero. A reading of 200 is written as 2.688000.
    double volts = batADCout == 0 ? 0.0 : 2.1 / (batADCout * 0.00390625);
    char buffer[64];
    // to_chars is locale-independent, unlike printf's %f once Qt has set the user's locale.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, volts, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

void AppendTagJson(std::string& out, const CTagInfo& tag) {
    out += '{';
    AppendTagMembers(out, tag);
    out += '}';
}

std::string TagJson(const CTagInfo& tag) {
    std::string out;
    AppendTagJson(out, tag);
    return out;
}

std::string SyncAllBody(std::string_view email, std::string_view password,
                        const std::vector<CTagInfo>& tags) {
    std::string out;
    // The reservation is only an estimate that saves reallocations; longer names or comments just
    // make the string grow.
    out.reserve(64 + email.size() + password.size() + tags.size() * 224);
    AppendAccount(out, email, password);
    out += ",quillon: [";
    // The comma goes before each record except the first, so an empty table yields "quillon: []"
    // and no comma trails the last record.
    bool first = true;
    for (const CTagInfo& tag : tags) {
        if (!first) out += ',';
        first = false;
        AppendTagJson(out, tag);
    }
    out += "]}";
    return out;
}

std::string UploadTagBody(std::string_view email, std::string_view password, const CTagInfo& tag) {
    std::string out;
    AppendAccount(out, email, password);
    out += ",tag:{";
    AppendTagMembers(out, tag);
    // The first brace closes the tag object, the second the outer one that AppendAccount opened.
    out += "}}";
    return out;
}

std::string AccountBody(std::string_view email, std::string_view password) {
    std::string out;
    AppendAccount(out, email, password);
    out += '}';
    return out;
}

// The current credentials come first under the usual keys, and the new ones follow under their
// own. Nothing is compared or left out: an empty new value is sent as ''.
std::string UpdateAccountBody(std::string_view email, std::string_view password,
                              std::string_view newEmail, std::string_view newPassword) {
    std::string out;
    AppendAccount(out, email, password);
    out += ",newEmail:'";
    AppendEscapedJsonText(out, newEmail);
    out += "',newPassword:'";
    AppendEscapedJsonText(out, newPassword);
    out += "'}";
    return out;
}

}  // namespace kestrova
