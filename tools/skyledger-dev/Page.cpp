/*
 * Builds the development page as one HTML string from a CPageData snapshot that the caller has
 * already filled. RenderPage appends the sections from top to bottom, and Button turns each tag
 * command into a small form of its own that posts to /relay. Text from the snapshot goes through
 * HtmlEscape, or through URL encoding inside a link, so a tag name or chat answer is shown as text
 * and cannot change the markup. No state is kept between calls.
 */
#include "tools/skyledger-dev/Page.h"

#include <httplib.h>

#include <cstdio>

namespace kestrova::skyledger {
namespace {

// The hidden field names token, email, tag, code and arg are the ones the /relay handler in
// main.cpp reads, so both sides must change together. label is inserted unescaped and therefore
// has to be fixed text, like the literals passed below.
std::string Button(const std::string& token, const std::string& email, int tag, int code,
                   int argument, const char* label) {
    return "<form method=\"post\" action=\"/relay\" style=\"display:inline\">"
           "<input type=\"hidden\" name=\"token\" value=\"" +
           HtmlEscape(token) + "\"><input type=\"hidden\" name=\"email\" value=\"" +
           HtmlEscape(email) + "\"><input type=\"hidden\" name=\"tag\" value=\"" +
           std::to_string(tag) + "\"><input type=\"hidden\" name=\"code\" value=\"" +
           std::to_string(code) + "\"><input type=\"hidden\" name=\"arg\" value=\"" +
           std::to_string(argument) + "\"><button type=\"submit\">" + label + "</button></form> ";
}

}  // namespace

// Works one character at a time, so the ampersands it writes are not escaped again: A&B becomes
// A&amp;B. Both quote characters are replaced too, which lets the result stand inside a quoted
// attribute as Button needs. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string RenderPage(const CPageData& data) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Skyledger (development)"
        "</title><style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left}"
        "</style></head><body><h1>Skyledger development service</h1>";
    html += "<p>Chat relay: ";
    html += data.relayConnected ? "connected as " + HtmlEscape(data.relayNick) : "not connected";
    html += "</p><h2>Accounts</h2><ul>";
    for (const CAccountSummary& account : data.accounts) {
        // The address needs two forms here: query encoding in the link, so that a '+' or '&'
        // survives the round trip, and HTML escaping in the visible text.
        html += "<li><a href=\"/?email=" + httplib::detail::encode_query_param(account.email) +
                "\">" + HtmlEscape(account.email) + "</a> (" + std::to_string(account.tagCount) +
                " tags, " +
                (account.loggedIn ? "logged in as " + HtmlEscape(account.nick)
                                  : std::string("logged out")) +
                ")</li>";
    }
    html += "</ul>";
    // With no account selected, the tag section is left out.
    if (!data.selectedEmail.empty()) {
        const std::string& email = data.selectedEmail;
        html += "<h2>Tags of " + HtmlEscape(email) + "</h2><p>" +
                Button(data.token, email, 255, 202, 0, "Update all") +
                Button(data.token, email, 255, 170, 0, "Arm all") +
                Button(data.token, email, 255, 161, 0, "Disarm all") +
                Button(data.token, email, 255, 201, 0, "Stop all beeps") +
                "</p><table><tr><th>ID</th><th>Name</th><th>Comment</th><th>Battery</th>"
                "<th>Signal</th><th>State</th><th>Commands</th></tr>";
        for (const CMirroredTag& tag : data.tags) {
            char battery[32];
            std::snprintf(battery, sizeof battery, "%.2f V", tag.battery);
            // Other type ids leave the state empty. The words add up: type 13 with fired, doormode
            // and beeping set gives "armed open beeping".
            std::string state = tag.typeId == 13 ? "armed" : tag.typeId == 12 ? "disarmed" : "";
            if (tag.fired) state += tag.doormode ? " open" : " moved";
            if (tag.beeping) state += " beeping";
            html += "<tr><td>" + std::to_string(tag.id) + "</td><td>" + HtmlEscape(tag.name) +
                    "</td><td>" + HtmlEscape(tag.comment) + "</td><td>" + battery + "</td><td>" +
                    std::to_string(tag.signaldBm) + " dBm</td><td>" + state + "</td><td>" +
                    Button(data.token, email, tag.id, 68, 110, "Beep 10 s") +
                    Button(data.token, email, tag.id, 73, 0, "Stop") +
                    Button(data.token, email, tag.id, 42, 0, "Arm") +
                    Button(data.token, email, tag.id, 33, 0, "Disarm") +
                    Button(data.token, email, tag.id, 7, 0, "Reset") + "</td></tr>";
        }
        html += "</table>";
    }
    html += "<h2>Answers</h2><ul>";
    // The relay keeps its answers newest last, so walking backwards puts the latest at the top.
    for (auto it = data.answers.rbegin(); it != data.answers.rend(); ++it) {
        html += "<li>" + HtmlEscape(*it) + "</li>";
    }
    html += "</ul></body></html>";
    return html;
}

}  // namespace kestrova::skyledger
