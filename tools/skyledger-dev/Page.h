#pragma once

// The stand-in's small web page: accounts, one account's mirrored tags with command buttons, and
// the answers the relay has received.

#include <string>
#include <string_view>
#include <vector>

#include "tools/skyledger-dev/Ledger.h"

namespace kestrova::skyledger {

std::string HtmlEscape(std::string_view text);

struct CPageData {
    std::string token;  // goes with every form, the service checks it on every post
    std::vector<CAccountSummary> accounts;
    std::string selectedEmail;
    std::vector<CMirroredTag> tags;
    std::vector<std::string> answers;
    bool relayConnected = false;
    std::string relayNick;
};

std::string RenderPage(const CPageData& data);

}  // namespace kestrova::skyledger
