#pragma once

#include <QMargins>

#include <set>
#include <string>

#include "model/TagInfo.h"
#include "model/TagTable.h"
#include "tags/EngineInterfaces.h"
#include "ui/options/OptionsWidgets.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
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
class CMotionSensorOptionsDlg final : public CTagOptionsDialog {
    Q_OBJECT
public:
    // Control ids of the dialog besides the common ones; object name "c<id>".
    static constexpr int kIdSensitivity = 1014;
    static constexpr int kIdResponsiveness = 1020;
    static constexpr int kIdMotionMode = 1036;
    static constexpr int kIdDoorMode = 1021;
    static constexpr int kIdAngleLabel = 1038;
    static constexpr int kIdAngle = 1032;
    static constexpr int kIdAlertGroup = 1023;
    static constexpr int kIdDoorDelay = 1027;
    static constexpr int kIdBeepPcLoop = 1025;
    static constexpr int kIdBeepTag = 1018;
    static constexpr int kIdBeepTagAutostop = 1022;

    CMotionSensorOptionsDlg(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                            TestAudioCallback testAudio, QWidget* parent = nullptr,
                            const QUrl& privacyPolicyUrl = QUrl());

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
    void PlaceDelayList();
    void OnDelayChanged();
    void OnBeepTagClicked();
    void OnBeepPcClicked();
    bool AutostopAllowedByDelay() const;

    bool sensorConfigChanged_ = false;

    QSlider* sensitivity_ = nullptr;
    QComboBox* responsiveness_ = nullptr;
    QRadioButton* motionMode_ = nullptr;
    QRadioButton* doorMode_ = nullptr;
    QLabel* angleLabel_ = nullptr;
    QComboBox* angle_ = nullptr;
    QGroupBox* alertGroup_ = nullptr;
    QComboBox* doorDelay_ = nullptr;
    QMargins alertMargins_;  // of the group's rows, as the style gave them
    int delayBand_ = 0;      // height above the group's rows, the same in both modes
    QCheckBox* beepPcLoop_ = nullptr;
    QCheckBox* beepTag_ = nullptr;
    QCheckBox* beepTagAutostop_ = nullptr;
};

}  // namespace kestrova
