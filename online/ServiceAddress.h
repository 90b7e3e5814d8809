#pragma once

// The service address as every request uses it: only http and https addresses with a host, and
// request paths joined to whatever path the address itself carries.

#include <QUrl>
#include <string>

namespace kestrova {

bool UsableServiceUrl(const QUrl& url);

// `pathAndQuery` is "/path" or "/path?query" with the query already percent-encoded.
QUrl ServiceRequestUrl(const QUrl& service, const std::string& pathAndQuery);

}  // namespace kestrova
