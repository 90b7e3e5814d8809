#pragma once

// What keeps a web page on another site, open in the same browser, from commanding the tags
// through the stand-in: a token handed out with the page and required on its posts, and the
// Host and Origin a browser sends checked against the names the service answers to.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::skyledger {

// A fresh random token (hexadecimal), one per start of the service.
std::string NewFormToken();
// Compares in time independent of where the texts differ.
bool TokenMatches(std::string_view given, std::string_view expected);

class CRequestGuard {
public:
    // The names ("host" or "host:port", IPv6 in brackets) requests may carry in Host and Origin:
    // the loopback names at `port`, plus every entry of `extraHosts` (the bind address, the
    // public address, --allow-host names), with and without `port`.
    CRequestGuard(int port, const std::vector<std::string>& extraHosts);

    // Host must be one of ours (a page whose own name was re-pointed at this machine sends its
    // own name); a request without Host is refused.
    bool HostAllowed(std::string_view host) const;
    // Origin, when a browser sends one, must be http(s)://<one of ours>; "null" is foreign.
    bool OriginAllowed(std::string_view origin) const;

private:
    std::vector<std::string> hosts_;
};

}  // namespace kestrova::skyledger
