#pragma once

#include <QByteArrayList>
#include <QString>

namespace kestrova {

inline constexpr int kCtlWaitMs = 10000;

// `kestrova-sim ctl`: sends each request line to the control socket at `path` and writes each
// answer line to standard output, in order. 0 when every answer says "ok":true, 1 when one does
// not, 2 when the exchange itself failed (`error` says why).
int RunControlRequests(const QString& path, const QByteArrayList& requests, QString* error,
                       int timeoutMs = kCtlWaitMs);

}  // namespace kestrova
