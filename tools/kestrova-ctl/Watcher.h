/*
 * Joins the bus signals to the formatting in Ctl.h: each slot turns its signal into one line and
 * hands it to the print function given at construction.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "tools/kestrova-ctl/Ctl.h"

namespace kestrova::ctl {

// Receives the program's signals for `watch` and prints one line each.
class CWatcher final : public QObject {
    Q_OBJECT

public:
    CWatcher(bool json, std::function<void(const QString&)> print)
        : json_(json), print_(std::move(print)) {}

public Q_SLOTS:
    // The slots are connected by their text signatures, so a changed name or parameter fails only
    // at run time.
    void OnTagChanged(const QVariantMap& tag) { print_(FormatTagChanged(tag, json_) + '\n'); }
    void OnAlertRaised(int id, const QString& kind, const QString& name) {
        print_(FormatAlert(id, kind, name, json_) + '\n');
    }
    void OnLinkChanged(bool connected) { print_(FormatLink(connected, json_) + '\n'); }

private:
    bool json_;
    std::function<void(const QString&)> print_;
};

}  // namespace kestrova::ctl
