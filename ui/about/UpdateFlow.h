#pragma once

// The update offer from the main window's version check to the closing of every running copy.

#include <QString>

#include "online/ReplyScan.h"
#include "platform/UpdateSupport.h"
#include "ui/about/UpdateChecker.h"

class QWidget;

namespace kestrova {

enum class UpdateOutcome {
    NotShown,       // start-up check with autoCheckUpdate off
    NotDownloaded,  // "No", or nothing was written
    Refused,        // the download is not the publisher's; it is deleted
    StartFailed,    // the verified download could not be started
    Started,        // started with "/Update"; every copy was told to close
};

// The text the user sees when a download is refused.
QString RefusedUpdateText(SignatureCheck check);
// "The downloaded update could not be started: %s"
QString StartFailedText(int error);

// Shows the "Update Information" dialog when the user asked or autoCheckUpdate is on; on a
// download checks its signature, starts it with "/Update" and closes every running copy,
// this one included (its listener ends the window with 1108). Runs the dialog modally.
UpdateOutcome RunUpdateOffer(QWidget* owner, const VersionOffer& offer, bool userAsked,
                             const UpdateEnvironment& environment = {});

// For a window told to close for the update: ends every other open dialog of this process as on
// Cancel (the About box, message boxes, an update offer), innermost first, so that `keep` can
// end its own modal loop. Open menus close first.
void RejectOtherDialogs(const QWidget* keep);
// Closes the open menus (a tag's menu, the window menu) as if dismissed: each runs a loop of its
// own that would keep the window's from ending.
void CloseOpenMenus();

}  // namespace kestrova
