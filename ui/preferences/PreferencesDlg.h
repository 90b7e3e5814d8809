#pragma once

// The desktop options: the tray, notifications per kind, quiet hours and battery warnings.

#include <QDialog>

#include "store/Preferences.h"

class QCheckBox;
class QSpinBox;
class QTimeEdit;

namespace kestrova {

class CPreferencesDlg final : public QDialog {
    Q_OBJECT

public:
    // Without a tray the tray option is shown but cannot be changed.
    CPreferencesDlg(const Preferences& preferences, bool trayAvailable, QWidget* parent = nullptr);

    Preferences Result() const;

    QCheckBox& KeepWatchingBox() { return *keepWatching_; }
    QCheckBox& QuietBox() { return *quiet_; }
    QTimeEdit& QuietFrom() { return *quietFrom_; }
    QTimeEdit& QuietTo() { return *quietTo_; }
    QSpinBox& ThresholdBox() { return *threshold_; }

private:
    Preferences initial_;
    QCheckBox* keepWatching_ = nullptr;
    QCheckBox* door_ = nullptr;
    QCheckBox* motion_ = nullptr;
    QCheckBox* missing_ = nullptr;
    QCheckBox* battery_ = nullptr;
    QCheckBox* stick_ = nullptr;
    QCheckBox* quiet_ = nullptr;
    QTimeEdit* quietFrom_ = nullptr;
    QTimeEdit* quietTo_ = nullptr;
    QSpinBox* threshold_ = nullptr;
    QCheckBox* batteryEmail_ = nullptr;
};

}  // namespace kestrova
