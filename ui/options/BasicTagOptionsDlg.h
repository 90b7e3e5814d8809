#pragma once

#include <QDialog>
#include <functional>
#include <set>
#include <string>

#include "tags/EngineInterfaces.h"
#include "tags/model/TagInfo.h"
#include "tags/model/TagTable.h"
#include "ui/options/OptionsWidgets.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSlider;

namespace kestrova {

// "Basic Tag Options": what the PC does when the tag goes missing. The record's basic options
// and the address set are written only when the user presses OK.
class CBasicTagOptionsDlg final : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog; each control carries its id as object name "c<id>".
    enum ControlId {
        kIdOk = 1,
        kIdCancel = 2,
        kIdApplyToAll = 1024,
        kIdGroup = 1023,
        kIdSendEmail = 1015,
        kIdEmail = 1019,
        kIdBeepPc = 1017,
        kIdPrivacyPolicy = 1109,
        kIdVolume = 1040,
        kIdTestAudio = 1034,
    };

    CBasicTagOptionsDlg(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                        TestAudioCallback testAudio, QWidget* parent = nullptr,
                        const QUrl& privacyPolicyUrl = QUrl());

    // When the record can move while the dialog runs (rows come and go in the nested event
    // loop), OK writes to what this returns at that moment; nullptr ends the dialog as Cancel.
    void SetRecordLocator(std::function<CTagInfo*()> locate) { locate_ = std::move(locate); }
    void SetUrlOpener(UrlOpener opener);

    bool applyToAll() const { return applyToAll_; }

    // Runs the dialog on the record at `index`, found again by slave id when OK is pressed.
    // "Privacy Policy" leads to `privacyPolicyUrl` (the account dialog's page); an empty
    // address leaves the link inert.
    static BasicOptionsResult Run(CTagTable& table, size_t index, TestAudioCallback testAudio,
                                  QWidget* parent, const QUrl& privacyPolicyUrl);

    void accept() override;

private:
    void BuildControls(const QUrl& privacyPolicyUrl);
    void OnBeepPcClicked();
    void OnTestAudio();

    CTagInfo* record_;
    std::set<std::string>& knownEmailAddresses_;
    TestAudioCallback testAudio_;
    std::function<CTagInfo*()> locate_;
    bool applyToAll_ = false;

    QCheckBox* applyToAllCheck_ = nullptr;
    QGroupBox* group_ = nullptr;
    QCheckBox* sendEmail_ = nullptr;
    CEmailCombo* email_ = nullptr;
    QCheckBox* beepPc_ = nullptr;
    CHyperlinkLabel* privacyPolicy_ = nullptr;
    QSlider* volume_ = nullptr;
    QPushButton* testAudioButton_ = nullptr;
};

}  // namespace kestrova
