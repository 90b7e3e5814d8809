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
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kestrova {

// Choices of the three lists, in index order.
extern const char* const kResponsivenessItems[5];  // hmc_interval = index + 1
extern const char* const kDoorAngleItems[9];       // index into kDoorAngleRadians
extern const char* const kDoorDelayItems[10];      // index into kDoorDelaySeconds
inline constexpr const char* kMotionAlertCaption = "When Tag Movement is Detected";

// "Motion Sensor Tag Options": the sensor's sensitivity, responsiveness and mode and what
// happens when it fires. The record's motion options and the address set are written only when
// the user presses OK.
class CMotionSensorOptionsDlg final : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog; each control carries its id as object name "c<id>".
    enum ControlId {
        kIdOk = 1,
        kIdCancel = 2,
        kIdApplyToAll = 1024,
        kIdSensitivity = 1014,
        kIdResponsiveness = 1020,
        kIdMotionMode = 1036,
        kIdDoorMode = 1021,
        kIdAngleLabel = 1038,
        kIdAngle = 1032,
        kIdAlertGroup = 1023,
        kIdDoorDelay = 1027,
        kIdSendEmail = 1015,
        kIdEmail = 1019,
        kIdPrivacyPolicy = 1109,
        kIdBeepPc = 1017,
        kIdVolume = 1040,
        kIdTestAudio = 1034,
        kIdBeepPcLoop = 1025,
        kIdBeepTag = 1018,
        kIdBeepTagAutostop = 1022,
    };

    CMotionSensorOptionsDlg(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                            TestAudioCallback testAudio, QWidget* parent = nullptr,
                            const QUrl& privacyPolicyUrl = QUrl());

    // When the record can move while the dialog runs (rows come and go in the nested event
    // loop), OK writes to what this returns at that moment; nullptr ends the dialog as Cancel.
    void SetRecordLocator(std::function<CTagInfo*()> locate) { locate_ = std::move(locate); }
    void SetUrlOpener(UrlOpener opener);

    bool applyToAll() const { return applyToAll_; }
    // Door mode, sensitivity or responsiveness now differ from what the record had.
    bool sensorConfigChanged() const { return sensorConfigChanged_; }

    // Runs the dialog on the record at `index`, found again by slave id when OK is pressed.
    // "Privacy Policy" leads to `privacyPolicyUrl` (the account dialog's page); an empty
    // address leaves the link inert.
    static MotionOptionsResult Run(CTagTable& table, size_t index, TestAudioCallback testAudio,
                                   QWidget* parent, const QUrl& privacyPolicyUrl);

    void accept() override;

private:
    void BuildControls(const QUrl& privacyPolicyUrl);
    void ApplyMotionLayout();
    void ApplyDoorLayout();
    void OnDelayChanged();
    void OnBeepTagClicked();
    void OnBeepPcClicked();
    void OnTestAudio();
    bool AutostopAllowedByDelay() const;

    CTagInfo* record_;
    std::set<std::string>& knownEmailAddresses_;
    TestAudioCallback testAudio_;
    std::function<CTagInfo*()> locate_;
    bool applyToAll_ = false;
    bool sensorConfigChanged_ = false;

    QCheckBox* applyToAllCheck_ = nullptr;
    QSlider* sensitivity_ = nullptr;
    QComboBox* responsiveness_ = nullptr;
    QRadioButton* motionMode_ = nullptr;
    QRadioButton* doorMode_ = nullptr;
    QLabel* angleLabel_ = nullptr;
    QComboBox* angle_ = nullptr;
    QGroupBox* alertGroup_ = nullptr;
    QComboBox* doorDelay_ = nullptr;
    QCheckBox* sendEmail_ = nullptr;
    CEmailCombo* email_ = nullptr;
    CHyperlinkLabel* privacyPolicy_ = nullptr;
    QCheckBox* beepPc_ = nullptr;
    QSlider* volume_ = nullptr;
    QPushButton* testAudioButton_ = nullptr;
    QCheckBox* beepPcLoop_ = nullptr;
    QCheckBox* beepTag_ = nullptr;
    QCheckBox* beepTagAutostop_ = nullptr;
};

}  // namespace kestrova
