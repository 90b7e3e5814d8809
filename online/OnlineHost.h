#pragma once

// What the online service needs from the main window. The window implements it; tests use fakes.

#include <string>

#include "online/ReplyScan.h"

namespace kestrova {

class IOnlineHost {
public:
    virtual ~IOnlineHost() = default;

    // The status bar (one simple part).
    virtual void SetStatusText(const std::string& text) = 0;
    // False while no radio stick is connected; the connect-error texts are shown only when true.
    virtual bool StatusBarEnabled() = 0;
    // A warning box with no owner window, brought to the foreground; returns when it is closed.
    virtual void ShowWarningBox(const std::string& text, const std::string& caption) = 0;
    // The service offers another version (newer or older). userAsked: from the menu, not the
    // start-up check; whether to show the offer then is the window's choice (autoCheckUpdate).
    virtual void OfferUpdate(const VersionOffer& offer, bool userAsked) = 0;
};

}  // namespace kestrova
