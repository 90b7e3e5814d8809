/*
 * Checks a service address and builds a request's URL from it, keeping its scheme, host and port
 * but replacing its query and fragment.
 */
#include "online/ServiceAddress.h"

namespace kestrova {

bool UsableServiceUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QUrl ServiceRequestUrl(const QUrl& service, const std::string& pathAndQuery) {
    std::string path = pathAndQuery;
    std::string query;
    if (size_t mark = path.find('?'); mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.resize(mark);
    }
    QUrl url = service;
    // Trailing slashes go because the added path brings its own: "/api/" and "/x" join as
    // "/api/x", not "/api//x".
    QString base = url.path();
    while (base.endsWith('/')) base.chop(1);
    url.setPath(base + QString::fromStdString(path));
    // The query is already percent-encoded completely; strict mode keeps it as it is.
    url.setQuery(query.empty() ? QString() : QString::fromLatin1(query.c_str()), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

}  // namespace kestrova
