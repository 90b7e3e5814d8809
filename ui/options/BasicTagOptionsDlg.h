#pragma once

#include <set>
#include <string>

#include "model/TagInfo.h"
#include "model/TagTable.h"
#include "tags/EngineInterfaces.h"
#include "ui/options/OptionsWidgets.h"

class QGroupBox;

namespace kestrova {

// "Basic Tag Options": what the PC does when the tag goes missing. The record's basic options
// and the address set are written only when the user presses OK.
class CBasicTagOptionsDlg final : public CTagOptionsDialog {
    Q_OBJECT
public:
    // Control ids of the dialog besides the common ones; object name "c<id>".
    static constexpr int kIdGroup = 1023;

    CBasicTagOptionsDlg(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                        TestAudioCallback testAudio, QWidget* parent = nullptr,
                        const QUrl& privacyPolicyUrl = QUrl());

    // Runs the dialog on the record at `index`, found again by slave id when OK is pressed.
    // "Privacy Policy" leads to `privacyPolicyUrl` (the account dialog's page); an empty
    // address leaves the link inert.
    static BasicOptionsResult Run(CTagTable& table, size_t index, TestAudioCallback testAudio,
                                  QWidget* parent, const QUrl& privacyPolicyUrl);

    void accept() override;

private:
    void BuildControls(const QUrl& privacyPolicyUrl);
    void OnBeepPcClicked();

    QGroupBox* group_ = nullptr;
};

}  // namespace kestrova
