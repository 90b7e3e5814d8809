#pragma once

#include <QDialog>
#include <string>

#include "model/RadioConfig.h"
#include "model/TagTable.h"
#include "stick/packet/StickRadio.h"
#include "tags/EngineInterfaces.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

// Estimate texts under each configuration column.
std::string RangeEstimateText(const CRadioConfig& config);    // "Estimated Range: %dm"
std::string BatteryEstimateText(const CRadioConfig& config);  // "... Life: %.1f months"

// "Migrate Wireless Configuration": shows the configuration the tags are on and lets the user
// choose another one with estimates of range and battery life. While some tag has not confirmed
// the last migration, it only offers to send that migration again to those tags.
//
// The main window's command 0xE103:
//     CMigrateDlg dialog(stick_, Table(), *this /* ITagPersistence */, this);
//     dialog.MigrateAll();
// The stick's configurations, the tags' Migrating flags and their names are taken when the
// dialog is constructed.
class CMigrateDlg final : public QDialog {
public:
    CMigrateDlg(CStickRadio& stick, CTagTable& table, ITagPersistence& store,
                QWidget* parent = nullptr);
    ~CMigrateDlg() override;

    // The whole command: warns when the stick is not open; otherwise runs the dialog modally and,
    // when it ends with Migrate and the stick is still open, sends the migration (a new one
    // also stores the configurations and flushes). Returns the end code: 1 Migrate, 0 Cancel
    // (also after the warning).
    int MigrateAll();

    // What the three new-configuration lists hold.
    const CRadioConfig& Selection() const { return selection_; }
    // The configuration of the old column: the current one, or in retry mode the one the
    // migrating tags are still on.
    const CRadioConfig& ShownOld() const { return shownOld_; }
    const std::string& MigratingNamesText() const { return migratingNames_; }
    bool RetryMode() const { return !migratingNames_.empty(); }

    // The controls, for tests.
    QPushButton& MigrateButton() const { return *migrateButton_; }
    QPushButton& CancelButton() const { return *cancelButton_; }
    QPlainTextEdit& Explanation() const { return *explanation_; }
    QComboBox& OldFrequency() const { return *oldFrequency_; }
    QComboBox& OldDataRate() const { return *oldDataRate_; }
    QComboBox& OldResponse() const { return *oldResponse_; }
    QComboBox& NewFrequency() const { return *newFrequency_; }
    QComboBox& NewDataRate() const { return *newDataRate_; }
    QComboBox& NewResponse() const { return *newResponse_; }
    QLabel& OldBattery() const { return *oldBattery_; }
    QLabel& OldRange() const { return *oldRange_; }
    QLabel& NewBattery() const { return *newBattery_; }
    QLabel& NewRange() const { return *newRange_; }

private:
    void BuildControls();
    void Initialise();
    void OnNewSelection(QComboBox* list, int index);

    CStickRadio& stick_;
    CTagTable& table_;
    ITagPersistence& store_;

    CRadioConfig selection_;
    CRadioConfig shownOld_;
    std::string migratingNames_;

    QPlainTextEdit* explanation_ = nullptr;
    QComboBox* oldFrequency_ = nullptr;
    QComboBox* oldDataRate_ = nullptr;
    QComboBox* oldResponse_ = nullptr;
    QLabel* oldBattery_ = nullptr;
    QLabel* oldRange_ = nullptr;
    QComboBox* newFrequency_ = nullptr;
    QComboBox* newDataRate_ = nullptr;
    QComboBox* newResponse_ = nullptr;
    QLabel* newBattery_ = nullptr;
    QLabel* newRange_ = nullptr;
    QPushButton* migrateButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace kestrova
